#pragma once

// The rows of a query, read forward, and new rows added to its table.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Field.h"
#include "Value.h"

namespace store {

namespace detail {
class Cursor;
struct ColumnInfo;
}  // namespace detail
class Command;
class Connection;

/**
 * The rows of a query on an open connection.
 *
 * Cursor -1 with lock -1 streams forward only and read only. Cursor 2 with lock 3 holds the
 * query's rows and takes AddNew/Update, which inserts the set fields into the query's table
 * and commits at once.
 */
class Recordset {
 public:
  Recordset();
  ~Recordset();
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;

  /// Runs the query and stands on its first row, if any. \throws Error
  void Open(const std::string& source, Connection& activeConnection, int cursorType = -1,
            int lockType = -1, int options = -1);
  /// Runs a prepared query with these parameters, bound as text. \throws Error
  void Open(Command& command, const std::vector<Value>& parameters, int cursorType = -1,
            int lockType = -1);
  /// 1 while open, 0 otherwise.
  int State() const noexcept { return open_ ? 1 : 0; }
  /// True before the first row; with EOF_ also true, the row set is empty. \throws Error when
  /// closed
  bool BOF() const;
  /// True past the last row (EOF is a C macro, hence the underscore). \throws Error when closed
  bool EOF_() const;
  /// Moves to the next row. \throws Error
  void MoveNext();
  /// The columns of the current row. \throws Error when closed
  store::Fields& Fields();
  /// Starts a new empty row. \throws Error unless opened with lock type 3
  void AddNew();
  /// Writes the new row to the table. \throws Error
  void Update();
  /// Moves past the last row and returns how many rows that passed, the current one included;
  /// a source row set counts them without bringing them over. \throws Error
  uint64_t countToEnd();
  /// Closes the row set. Closing twice does nothing.
  void Close() noexcept;

 private:
  friend class BulkInsert;
  Connection& connection() const;
  const std::string& table() const { return table_; }
  int columnPosition(const std::string& name) const;
  const detail::ColumnInfo& columnInfo(int position) const;

 private:
  friend class Field;
  friend class Connection;
  void start(Connection& connection, std::unique_ptr<detail::Cursor> cursor, const std::string& sql,
             int cursorType, int lockType);
  void fetch();
  void materialize();
  /// Puts row_ (or Nulls, past the end) into the fields.
  void showRow(bool have);
  void setPending(Field& field, const Value& v);
  void requireOpen() const;

  Connection* connection_ = nullptr;
  std::unique_ptr<detail::Cursor> cursor_;
  std::vector<detail::ColumnInfo> columns_;
  std::vector<std::vector<Value>> buffered_;
  size_t position_ = 0;
  bool buffering_ = false;
  bool updatable_ = false;
  bool open_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool adding_ = false;
  bool unread_ = false;
  std::string table_;
  std::string tableSql_;  // the query table_ was read from
  std::vector<const detail::ColumnInfo*> insertColumns_;
  std::vector<const Value*> insertValues_;
  store::Fields fields_;
  std::vector<Value> row_;
};

}  // namespace store
