// The ODBC target: its statements run, its lookups prepared, its rows inserted.
#include "OdbcBackend.h"

#ifdef _WIN32
#include <windows.h>  // before the ODBC headers, which use its types
#endif
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../Error.h"
#include "../Limits.h"
#include "../Text.h"
#include "Binding.h"
#include "Diagnostics.h"
#include "Handle.h"
#include "OdbcCursor.h"
#include "OdbcState.h"
#include "Statements.h"
#include "Watchdog.h"

namespace store::detail {

namespace {

// An insert the client gave up on may still run once the server wakes: the report says so.
Error writingFailure(Running& running, SQLHSTMT stmt, size_t rows) {
  bool unanswered = false;
  Error why = running.failure(stmt, &unanswered);
  if (!unanswered) return why;
  return Error(kFailure, why.Description() + "\n" + mayHaveBeenWrittenText(rows), why.sqlState());
}

class OdbcPrepared : public Prepared {
 public:
  OdbcPrepared(std::shared_ptr<OdbcState> state, std::string sql)
      : state_(std::move(state)), sql_(std::move(sql)) {}

  std::unique_ptr<Cursor> run(const std::vector<Value>& parameters) override {
    auto s = state_.lock();
    if (!s) throwConnectionClosed();
    // FreeTDS refuses a narrow key with a character outside the server's code page (and leaves
    // the connection busy), so such a key goes wide. Against a code-page column the server
    // converts it as it converts a literal, as in the insert that stored it; against a Unicode
    // column it stays as it is, as the column keeps it.
    if (!s->postgres) {
      auto isWide = [&](const Value& v) {
        auto text = std::get_if<std::string>(&v.data());
        return text && !isAscii(*text);
      };
      // Marked only when a key is wide, so that the usual lookup allocates nothing here.
      for (const Value& v : parameters)
        if (isWide(v)) {
          std::vector<bool> wide(parameters.size()), converted(parameters.size());
          for (size_t i = 0; i < parameters.size(); ++i) {
            wide[i] = isWide(parameters[i]);
            converted[i] = wide[i] && comparesWithCodePage(i);
          }
          return runConverted(*s, parameters, wide, converted);
        }
    }
    CachedStatement& st = cachedStatement(*s, sql_, parameters.size());
    SQLHSTMT stmt = st.handle.get();
    // No cursor is open here: the previous run's cursor closed it when its row set closed.
    // Key texts go as narrow text, the way a quoted literal would, so an index can still seek.
    for (size_t i = 0; i < parameters.size(); ++i) {
      if (auto text = std::get_if<std::string>(&parameters[i].data()))
        setKeyText(st, i, *text);
      else
        setKeyText(st, i, parameters[i].toText());
    }
    Running running(*s);
    SQLRETURN rc = SQLExecute(stmt);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      described_.reset();
      failAndDrop(*s, st, running);
    }
    // The result's shape does not change between runs; describing it every row costs.
    if (!described_)
      described_ = std::make_shared<const std::vector<ColumnInfo>>(OdbcCursor::describe(stmt));
    return std::make_unique<OdbcCursor>(s, stmt, Handle(), described_);
  }

 private:
  std::unique_ptr<Cursor> runConverted(OdbcState& s, const std::vector<Value>& parameters,
                                       const std::vector<bool>& wide,
                                       const std::vector<bool>& converted) {
    CachedStatement& st = cachedStatement(s, serverConverted(sql_, converted), parameters.size());
    SQLHSTMT stmt = st.handle.get();
    for (size_t i = 0; i < parameters.size(); ++i) {
      auto text = std::get_if<std::string>(&parameters[i].data());
      setText(st, i, text ? *text : parameters[i].toText(), wide[i] ? SQL_WVARCHAR : SQL_VARCHAR);
    }
    Running running(s);
    SQLRETURN rc = SQLExecute(stmt);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) failAndDrop(s, st, running);
    auto described = std::make_shared<const std::vector<ColumnInfo>>(OdbcCursor::describe(stmt));
    return std::make_unique<OdbcCursor>(state_.lock(), stmt, Handle(), described);
  }

  std::weak_ptr<OdbcState> state_;
  std::string sql_;
  std::shared_ptr<const std::vector<ColumnInfo>> described_;
};

// A row whose values do not fit its columns' bindings goes once in a statement of its own,
// each value bound as its own type, so the cached statement keeps its bindings.
void insertAsValues(OdbcState& s, const std::string& sql,
                    const std::vector<const ColumnInfo*>& columns,
                    const std::vector<const Value*>& values) {
  CachedStatement st;
  st.handle = newStatement(s);
  SQLHSTMT h = st.handle.get();
  st.params.resize(values.size());
  for (size_t i = 0; i < values.size(); ++i)
    setValue(st, i, *values[i], *columns[i % columns.size()]);
  std::u16string w = wide(s.postgres ? withCastsPsqlOdbcWouldCut(sql, st) : sql);
  Running running(s);
  SQLRETURN rc = SQLExecDirectW(h, wptr(w), static_cast<SQLINTEGER>(w.size()));
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) rc = drainInsert(h);
  if (!SQL_SUCCEEDED(rc))
    throw writingFailure(running, h, values.size() / std::max<size_t>(columns.size(), 1));
}

void runInsert(OdbcState& s, const std::string& table,
               const std::vector<const ColumnInfo*>& columns, size_t rows,
               const std::vector<const Value*>& values) {
  CachedStatement& st = insertStatement(s, table, columns, rows);
  SQLHSTMT stmt = st.handle.get();
  bool fits = true;
  // Every value is looked at, so that none reaches the server's conversions inexact.
  for (size_t i = 0; i < values.size(); ++i) {
    ParamSlot& p = st.params.at(i);
    const ColumnInfo& column = *columns[i % columns.size()];
    if (!p.columnShaped) bindForColumn(p, stmt, i, column, s.postgres);
    Fill f = fillForColumn(p, *values[i]);
    if (f == Fill::Inexact) throwInexactValue(values[i]->toText(), column.name);
    fits = fits && f == Fill::Done;
  }
  if (!fits) return insertAsValues(s, insertSql(table, columns, rows), columns, values);
  // Every run reads its results to the end, so there is no cursor to close before the next.
  Running running(s);
  SQLRETURN rc = putLongData(st, SQLExecute(stmt));
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) rc = drainInsert(stmt);
  if (!SQL_SUCCEEDED(rc)) {
    Error why = writingFailure(running, stmt, rows);
    dropStatement(s, st);
    throw why;
  }
}

}  // namespace

OdbcBackend::OdbcBackend() : impl_(std::make_unique<Impl>()) {}

OdbcBackend::~OdbcBackend() { close(); }

void OdbcBackend::commandTimeout(int seconds) {
  impl_->commandTimeout = seconds;
  if (!impl_->state) return;
  impl_->state->commandTimeout = seconds;
  for (auto& [sql, st] : impl_->state->statements)
    SQLSetStmtAttr(st.handle.get(), SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(std::max(seconds, 0))), 0);
}

std::unique_ptr<Cursor> OdbcBackend::query(const std::string& sql) {
  OdbcState& s = state();
  Handle stmt = newStatement(s);
  SQLHSTMT h = stmt.get();
  std::u16string w = wide(sql);
  Running running(s);
  SQLRETURN rc = SQLExecDirectW(h, wptr(w), static_cast<SQLINTEGER>(w.size()));
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw running.failure(h);
  return std::make_unique<OdbcCursor>(impl_->state, h, std::move(stmt));
}

std::unique_ptr<Prepared> OdbcBackend::prepare(const std::string& sql) {
  state();
  return std::make_unique<OdbcPrepared>(impl_->state, sql);
}

void OdbcBackend::insert(const std::string& table, const std::vector<const ColumnInfo*>& columns,
                         const std::vector<const Value*>& values) {
  runInsert(state(), table, columns, 1, values);
}

void OdbcBackend::insertRows(const std::string& table,
                             const std::vector<const ColumnInfo*>& columns,
                             const std::vector<const std::vector<Value>*>& rows) {
  if (rows.empty()) return;
  std::vector<const Value*> values;
  values.reserve(rows.size() * columns.size());
  for (auto* row : rows)
    for (size_t i = 0; i < columns.size(); ++i) values.push_back(&(*row)[i]);
  runInsert(state(), table, columns, rows.size(), values);
}

void OdbcBackend::execute(const std::string& sql) { query(sql); }

std::vector<std::vector<std::string>> OdbcBackend::indexColumns(const std::string& table) {
  OdbcState& s = state();
  // The catalog keeps an unquoted name the way the server folds it.
  SQLUSMALLINT folding = 0;
  if (!SQL_SUCCEEDED(
          SQLGetInfoW(s.dbc.get(), SQL_IDENTIFIER_CASE, &folding, sizeof folding, nullptr)))
    fail(SQL_HANDLE_DBC, s.dbc.get());
  std::string name = table;
  for (char& c : name) {
    if (folding == SQL_IC_LOWER && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (folding == SQL_IC_UPPER && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  Handle stmt = newStatement(s);
  SQLHSTMT h = stmt.get();
  std::u16string w = wide(name);
  Running running(s);
  SQLRETURN rc = SQLStatisticsW(h, nullptr, 0, nullptr, 0, wptr(w),
                                static_cast<SQLSMALLINT>(w.size()), SQL_INDEX_ALL, SQL_QUICK);
  if (!SQL_SUCCEEDED(rc)) throw running.failure(h);
  OdbcCursor cursor(impl_->state, h, std::move(stmt));
  // Columns 6 to 9: INDEX_NAME, TYPE, ORDINAL_POSITION, COLUMN_NAME; rows come by index, then
  // by position.
  std::vector<std::vector<std::string>> indexes;
  std::string current;
  std::vector<Value> r;
  while (cursor.next(r)) {
    if (r.size() < 9 || r[5].IsNull() || r[8].IsNull() ||
        r[6].toText() == std::to_string(SQL_TABLE_STAT))
      continue;
    const std::string index = r[5].toText();
    if (indexes.empty() || index != current || r[7].toText() == "1") indexes.emplace_back();
    current = index;
    indexes.back().push_back(r[8].toText());
  }
  return indexes;
}

size_t OdbcBackend::parameterLimit() {
  return state().postgres ? kMaxParametersPsqlOdbc : kMaxParameters;
}

void OdbcBackend::close() noexcept {
  if (impl_ && impl_->state) {
    impl_->state->statements.clear();
    impl_->state.reset();
  }
}

OdbcState& OdbcBackend::state() {
  if (!impl_->state) throwConnectionClosed();
  return *impl_->state;
}

}  // namespace store::detail
