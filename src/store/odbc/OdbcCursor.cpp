// A target's result read forward, column by column in each value's own type.
#include "OdbcCursor.h"

#include <sqlext.h>
#include <sqlucode.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "../Error.h"
#include "../Limits.h"
#include "../Text.h"
#include "Diagnostics.h"
#include "OdbcState.h"
#include "Statements.h"
#include "Watchdog.h"

namespace store::detail {

// ODBC numbers result columns from 1, so the entry at index i describes column i + 1. A statement
// without a result set gives an empty list.
std::vector<ColumnInfo> OdbcCursor::describe(SQLHSTMT stmt) {
  std::vector<ColumnInfo> out;
  SQLSMALLINT count = 0;
  check(SQLNumResultCols(stmt, &count), SQL_HANDLE_STMT, stmt);
  for (SQLSMALLINT i = 1; i <= count; ++i) {
    SQLWCHAR name[512];
    SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    check(SQLDescribeColW(stmt, i, name, 512, &nameLen, &type, &size, &digits, &nullable),
          SQL_HANDLE_STMT, stmt);
    // The driver reports the name's full length even when it cut the name to the buffer, where 511
    // units and the terminator fit. Without the cap a longer name would be read past the array.
    if (nameLen > 511) nameLen = 511;
    out.push_back({.name = toUtf8(std::u16string(reinterpret_cast<char16_t*>(name), nameLen)),
                   .sqlType = type,
                   .size = static_cast<unsigned long>(size),
                   .digits = digits});
  }
  return out;
}

// Reads the row the last successful advance() fetched and does not move the cursor. Columns go in
// ascending order because a driver need not let SQLGetData step back to an earlier one.
void OdbcCursor::read(std::vector<Value>& row) {
  if (state_.expired()) throwConnectionClosed();
  const auto& columns = *columns_;
  row.resize(columns.size());
  for (size_t i = 0; i < columns.size(); ++i)
    row[i] = readColumn(static_cast<SQLUSMALLINT>(i + 1), columns[i].sqlType);
}

template <typename T>
bool OdbcCursor::getFixed(SQLUSMALLINT col, SQLSMALLINT ctype, T* out) {
  SQLLEN ind = 0;
  check(SQLGetData(stmt_, col, ctype, out, sizeof(T), &ind), SQL_HANDLE_STMT, stmt_);
  // For NULL the driver sets only the indicator, so callers must not look at *out after false.
  return ind != SQL_NULL_DATA;
}

bool OdbcCursor::getText(SQLUSMALLINT col, std::string* out) {
  std::u16string acc;
  char16_t buf[4096];
  for (;;) {
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(stmt_, col, SQL_C_WCHAR, buf, sizeof buf, &ind);
    if (rc == SQL_NO_DATA) break;
    check(rc, SQL_HANDLE_STMT, stmt_);
    if (ind == SQL_NULL_DATA) return false;
    // For text the indicator is the bytes left before this call, and a full buffer gives one unit
    // to the terminator. 5000 units: the first call reports 10000 and yields 4095, the second
    // reports 1810 and yields 905.
    size_t got = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf))
                     ? sizeof buf / 2 - 1
                     : static_cast<size_t>(ind) / 2;
    acc.append(buf, got);
    if (rc == SQL_SUCCESS) break;
  }
  *out = toUtf8(acc);
  return true;
}

bool OdbcCursor::getBinary(SQLUSMALLINT col, Bytes* out) {
  unsigned char buf[8192];
  for (;;) {
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(stmt_, col, SQL_C_BINARY, buf, sizeof buf, &ind);
    if (rc == SQL_NO_DATA) break;
    check(rc, SQL_HANDLE_STMT, stmt_);
    if (ind == SQL_NULL_DATA) return false;
    // Binary data has no terminator, so a value of exactly 8192 bytes fits whole. 20000 bytes
    // arrive as 8192, 8192 and 3616.
    size_t got = (ind == SQL_NO_TOTAL || ind > static_cast<SQLLEN>(sizeof buf))
                     ? sizeof buf
                     : static_cast<size_t>(ind);
    out->data.insert(out->data.end(), buf, buf + got);
    if (rc == SQL_SUCCESS) break;
  }
  return true;
}

Value OdbcCursor::readColumn(SQLUSMALLINT col, int type) {
  switch (type) {
    case SQL_BIT: {
      unsigned char v;
      return getFixed(col, SQL_C_BIT, &v) ? Value(v != 0) : Value();
    }
    // Read as 16 bits because SQL Server's tinyint runs to 255, past a signed byte.
    case SQL_TINYINT:
    case SQL_SMALLINT: {
      int16_t v;
      return getFixed(col, SQL_C_SSHORT, &v) ? Value(v) : Value();
    }
    case SQL_INTEGER: {
      int32_t v;
      return getFixed(col, SQL_C_SLONG, &v) ? Value(v) : Value();
    }
    case SQL_BIGINT: {
      int64_t v;
      return getFixed(col, SQL_C_SBIGINT, &v) ? Value(v) : Value();
    }
    case SQL_REAL: {
      float v;
      return getFixed(col, SQL_C_FLOAT, &v) ? Value(v) : Value();
    }
    case SQL_FLOAT:
    case SQL_DOUBLE: {
      double v;
      return getFixed(col, SQL_C_DOUBLE, &v) ? Value(v) : Value();
    }
    // Taken as text, since a double would round digits a decimal holds exactly.
    case SQL_DECIMAL:
    case SQL_NUMERIC: {
      std::string t;
      return getText(col, &t) ? Value(Decimal{t}) : Value();
    }
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATETIME: {
      SQL_TIMESTAMP_STRUCT ts{};
      if (!getFixed(col, SQL_C_TYPE_TIMESTAMP, &ts)) return Value();
      return Value(DateTime{ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second});
    }
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: {
      Bytes b;
      return getBinary(col, &b) ? Value(std::move(b)) : Value();
    }
    default: {
      std::string t;
      return getText(col, &t) ? Value(std::move(t)) : Value();
    }
  }
}

// A reply that stops half-way is watched as the statement was: the rows and the results
// after them come from the same silent server.
OdbcCursor::~OdbcCursor() {
  // An owned statement goes with its handle; only a cached one must be left ready for its next
  // execute.
  if (owned_.get()) return;
  auto s = state_.lock();
  if (!s) return;
  Running running(*s);
  finishResults(stmt_, drain_);
}

bool OdbcCursor::advance() {
  if (done_) return false;
  auto s = state_.lock();
  if (!s) throwConnectionClosed();
  // Armed anew for each fetch, so the time budget covers one row's wait, not the whole result.
  // Declared after s, it disarms before the state can be released.
  Running running(*s);
  SQLRETURN rc = SQLFetch(stmt_);
  if (rc == SQL_NO_DATA) {
    done_ = true;
    return false;
  }
  // Asks running rather than check(), so that a connection the watchdog shut is reported as a
  // timeout.
  if (!SQL_SUCCEEDED(rc)) throw running.failure(stmt_);
  return true;
}

}  // namespace store::detail
