// Statement handles: the prepared ones kept, the insert's text, results read out.
#include "Statements.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "../Limits.h"
#include "Diagnostics.h"
#include "OdbcState.h"

namespace store::detail {

namespace {

// A plain name stays unquoted so that the server folds it exactly as in the lookup's query.
std::string quoteIdentifier(const std::string& name, bool plainAllowed) {
  bool plain = plainAllowed && !name.empty();
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) plain = false;
  if (plain && std::isdigit(static_cast<unsigned char>(name[0]))) plain = false;
  if (plain) return name;
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Reads a statement to the end of its last result. Closing it with rows still unread makes
// FreeTDS cancel it and wait for the acknowledgement: a round trip more for every found row.
bool drainResults(SQLHSTMT stmt) noexcept {
  for (;;) {
    SQLRETURN rc = SQLMoreResults(stmt);
    if (rc == SQL_NO_DATA) return true;
    if (!SQL_SUCCEEDED(rc)) return false;
  }
}

}  // namespace

void finishResults(SQLHSTMT stmt, bool drain) noexcept {
  if (!drain || !drainResults(stmt)) SQLFreeStmt(stmt, SQL_CLOSE);
}

Handle newStatement(OdbcState& s) {
  SQLHANDLE h = SQL_NULL_HANDLE;
  // Without a statement handle there is no statement to ask, so the connection tells why.
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc.get(), &h)))
    fail(SQL_HANDLE_DBC, s.dbc.get());
  Handle stmt(SQL_HANDLE_STMT, h);
  SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT,
                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(std::max(s.commandTimeout, 0))),
                 0);
  return stmt;
}

void dropStatement(OdbcState& s, CachedStatement& st) {
  if (s.lastInsert.statement == &st) s.lastInsert = {};
  for (auto it = s.statements.begin(); it != s.statements.end(); ++it)
    if (&it->second == &st) {
      s.statements.erase(it);
      break;
    }
}

[[noreturn]] void failAndDrop(OdbcState& s, CachedStatement& st, Running& running) {
  Error why = running.failure(st.handle.get());
  dropStatement(s, st);
  throw why;
}

namespace {

// The query with each parameter marker replaced by what `marker` gives for its index.
template <typename F>
std::string rewriteMarkers(const std::string& sql, F marker) {
  std::string out;
  size_t index = 0;
  char quote = 0;
  for (char c : sql) {
    if (quote) {
      if (c == quote) quote = 0;
      out += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == '[') {
      quote = ']';
      out += c;
    } else if (c == '?') {
      out += marker(index++);
    } else {
      out += c;
    }
  }
  return out;
}

// psqlODBC writes a typed parameter as its number and a cast ("$12::numeric") into 15
// characters, and cuts what does not fit ("$1001::timestam"). The casts it writes of other
// types are at most 9 characters, which fit every parameter number PostgreSQL takes.
const char* castCutAt(SQLSMALLINT sqlType, size_t number) {
  const char* cast = nullptr;
  switch (sqlType) {
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      cast = "::timestamp";
      break;
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_DAY_TO_MINUTE:
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_MINUTE:
    case SQL_INTERVAL_HOUR_TO_SECOND:
    case SQL_INTERVAL_MINUTE_TO_SECOND:
      cast = "::interval";
      break;
    default:
      return nullptr;
  }
  const size_t digits = std::to_string(number).size();
  return 1 + digits + std::strlen(cast) > 15 ? cast : nullptr;
}

}  // namespace

std::string serverConverted(const std::string& sql, const std::vector<bool>& marked) {
  return rewriteMarkers(sql, [&](size_t i) {
    return i < marked.size() && marked[i] ? "CAST(? AS varchar(8000))" : "?";
  });
}

std::string withCastsPsqlOdbcWouldCut(const std::string& sql, const CachedStatement& st) {
  return rewriteMarkers(sql, [&](size_t i) {
    const char* cast = i < st.params.size() ? castCutAt(st.params[i].sqlType, i + 1) : nullptr;
    return cast ? std::string("?") + cast : std::string("?");
  });
}

CachedStatement& cachedStatement(OdbcState& s, const std::string& sql, size_t parameters) {
  auto it = s.statements.find(sql);
  if (it != s.statements.end()) return it->second;
  CachedStatement st;
  st.handle = newStatement(s);
  SQLHSTMT h = st.handle.get();
  std::u16string w = wide(sql);
  check(SQLPrepareW(h, wptr(w), static_cast<SQLINTEGER>(w.size())), SQL_HANDLE_STMT, h);
  // Sized once: the driver keeps the addresses of these buffers and indicators.
  st.params.resize(parameters);
  return s.statements.emplace(sql, std::move(st)).first->second;
}

std::string insertSql(const std::string& table, const std::vector<const ColumnInfo*>& columns,
                      size_t rows) {
  if (columns.empty()) return "INSERT INTO " + quoteIdentifier(table, true) + " DEFAULT VALUES";
  std::string sql = "INSERT INTO " + quoteIdentifier(table, true) + " (";
  std::string marks = "(";
  for (size_t i = 0; i < columns.size(); ++i) {
    sql += (i ? ", " : "") + quoteIdentifier(columns[i]->name, false);
    marks += i ? ", ?" : "?";
  }
  marks += ")";
  sql += ") VALUES " + marks;
  for (size_t r = 1; r < rows; ++r) sql += ", " + marks;
  return sql;
}

CachedStatement& insertStatement(OdbcState& s, const std::string& table,
                                 const std::vector<const ColumnInfo*>& columns, size_t rows) {
  LastInsert& last = s.lastInsert;
  bool same = last.statement && last.rows == rows && last.table == table &&
              last.columns.size() == columns.size();
  for (size_t i = 0; same && i < columns.size(); ++i) same = last.columns[i] == columns[i]->name;
  if (same) return *last.statement;
  CachedStatement& st = cachedStatement(s, insertSql(table, columns, rows), rows * columns.size());
  last.table = table;
  last.columns.clear();
  for (auto* c : columns) last.columns.push_back(c->name);
  last.rows = rows;
  last.statement = &st;
  return st;
}

SQLRETURN drainInsert(SQLHSTMT stmt) {
  for (;;) {
    SQLRETURN rc = SQLMoreResults(stmt);
    if (rc == SQL_NO_DATA) return SQL_SUCCESS;
    if (!SQL_SUCCEEDED(rc)) return rc;
  }
}

}  // namespace store::detail
