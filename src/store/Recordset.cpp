// Walking a query's rows forward and inserting the fields set through AddNew/Update.
#include "Recordset.h"

#ifdef _WIN32
#include <windows.h>  // before the ODBC headers, which use its types
#endif
#include <sql.h>
#include <sqlext.h>

#include "Backend.h"
#include "Command.h"
#include "Connection.h"
#include "Error.h"
#include "Text.h"
#include "access/SelectQuery.h"

namespace store {

namespace {

// A column of unknown type (0) counts as text, the comparison a key text has always had.
bool isTextType(int sqlType) {
  switch (sqlType) {
    case 0:
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return true;
    default:
      return false;
  }
}

bool isCodePageType(int sqlType) {
  return sqlType == 0 || sqlType == SQL_CHAR || sqlType == SQL_VARCHAR ||
         sqlType == SQL_LONGVARCHAR;
}

// The table a row set adds to: the name after the query's FROM.
std::string tableOf(const std::string& sql) {
  auto q = detail::parseSelect(sql);
  return q ? q->table : std::string();
}

}  // namespace

Recordset::Recordset() = default;

Recordset::~Recordset() { Close(); }

void Recordset::Open(const std::string& source, Connection& activeConnection, int cursorType,
                     int lockType, int /*options*/) {
  if (open_) throwAlreadyOpen();
  start(activeConnection, activeConnection.backend().query(source), source, cursorType, lockType);
}

void Recordset::Open(Command& command, const std::vector<Value>& parameters, int cursorType,
                     int lockType) {
  if (open_) throwAlreadyOpen();
  start(command.connection_, command.prepared().run(parameters), command.Sql(), cursorType,
        lockType);
}

void Recordset::start(Connection& connection, std::unique_ptr<detail::Cursor> cursor,
                      const std::string& sql, int cursorType, int lockType) {
  // A lookup reopens with the same columns and query for every row: keep what is built.
  if (cursor->columns() != columns_) {
    columns_ = cursor->columns();
    std::vector<std::string> names;
    names.reserve(columns_.size());
    for (auto& c : columns_) names.push_back(c.name);
    fields_.reset(names, this);
    for (size_t i = 0; i < columns_.size(); ++i) {
      fields_.items_[i].text_ = isTextType(columns_[i].sqlType);
      fields_.items_[i].codePage_ = isCodePageType(columns_[i].sqlType);
    }
  }
  fields_.setOwner(this);
  updatable_ = lockType == adLockOptimistic;
  if (!updatable_) {
    table_.clear();
    tableSql_.clear();
  } else if (sql != tableSql_) {
    table_ = tableOf(sql);
    tableSql_ = sql;
  }
  // A dynamic cursor holds its rows, so the connection is free for the insert that may follow.
  buffering_ = cursorType == adOpenDynamic || updatable_;
  buffered_.clear();
  position_ = 0;
  connection_ = &connection;
  connection.attach(this);
  open_ = true;
  adding_ = false;
  cursor_ = std::move(cursor);
  if (buffering_) {
    // Whether there is a row is known now; its values are read only if someone asks, which
    // a lookup that finds its key never does.
    unread_ = cursor_->advance();
    eof_ = !unread_;
    if (eof_) {
      cursor_.reset();
      showRow(false);
    }
  } else {
    fetch();
  }
  bof_ = eof_;
}

void Recordset::materialize() {
  if (!unread_) return;
  unread_ = false;
  row_.clear();
  cursor_->read(row_);
  showRow(true);
  std::vector<Value> rest;
  while (cursor_->next(rest)) buffered_.push_back(rest);
  cursor_.reset();
}

void Recordset::fetch() {
  bool have;
  if (buffering_) {
    have = position_ < buffered_.size();
    if (have) row_ = std::move(buffered_[position_++]);
  } else {
    have = cursor_->next(row_);
  }
  eof_ = !have;
  showRow(have);
}

void Recordset::showRow(bool have) {
  auto& items = fields_.items_;
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].set_ = false;
    items[i].value_ = have && i < row_.size() ? std::move(row_[i]) : Value();
  }
}

void Recordset::requireOpen() const {
  if (!open_) throwClosed();
}

bool Recordset::BOF() const {
  requireOpen();
  return bof_;
}

bool Recordset::EOF_() const {
  requireOpen();
  return eof_;
}

void Recordset::MoveNext() {
  requireOpen();
  materialize();
  if (adding_) throwNotAllowed();
  if (eof_) throwNoCurrentRecord();
  bof_ = false;
  fetch();
}

uint64_t Recordset::countToEnd() {
  requireOpen();
  materialize();
  if (adding_) throwNotAllowed();
  if (eof_) return 0;
  uint64_t n = 1;
  if (buffering_) {
    n += buffered_.size() - position_;
    position_ = buffered_.size();
  } else {
    n += cursor_->skipRest();
  }
  bof_ = false;
  eof_ = true;
  showRow(false);
  return n;
}

store::Fields& Recordset::Fields() {
  requireOpen();
  materialize();
  return fields_;
}

void Recordset::AddNew() {
  requireOpen();
  materialize();
  if (!updatable_ || table_.empty()) throwNotAllowed();
  adding_ = true;
  for (auto& f : fields_.items_) {
    f.value_ = Value();
    f.set_ = false;
  }
}

void Recordset::setPending(Field& field, const Value& v) {
  if (!open_ || !adding_) throwNotAllowed();
  field.value_ = v;
  field.set_ = true;
}

void Recordset::Update() {
  requireOpen();
  if (!adding_) throwNotAllowed();
  auto& columns = insertColumns_;
  auto& values = insertValues_;
  columns.clear();
  values.clear();
  auto& items = fields_.items_;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].set_) continue;
    columns.push_back(&columns_[i]);
    values.push_back(&items[i].value_);
  }
  connection_->target(throwSourceReadOnly).insert(table_, columns, values);
  // The written row is now the current one, as after an ADO Update.
  adding_ = false;
  eof_ = bof_ = false;
  for (auto& f : items) f.set_ = false;
}

Connection& Recordset::connection() const {
  requireOpen();
  return *connection_;
}

const detail::ColumnInfo& Recordset::columnInfo(int position) const {
  return columns_.at(position);
}

int Recordset::columnPosition(const std::string& name) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (equalsNoCase(columns_[i].name, name)) return static_cast<int>(i);
  return -1;
}

void Recordset::Close() noexcept {
  if (!open_) return;
  cursor_.reset();
  buffered_.clear();
  unread_ = false;
  open_ = false;
  adding_ = false;
  if (connection_) connection_->detach(this);
  connection_ = nullptr;
}

}  // namespace store
