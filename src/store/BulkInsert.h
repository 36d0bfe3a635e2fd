#pragma once

// Many new rows written to the target with multi-row statements.

#include <string>
#include <vector>

#include "Value.h"

namespace store {

namespace detail {
struct ColumnInfo;
}
class Connection;
class Recordset;

/**
 * Many new rows for the table of an updatable row set, written with multi-row INSERTs.
 *
 * Each statement is committed at once. When one fails, its rows are written one by one, so
 * that every row before the failing one stays and that row's own error is raised.
 */
class BulkInsert {
 public:
  /// The row set gives the table and the columns' types; names are matched without case.
  /// \throws Error when the row set is not updatable or lacks a column
  BulkInsert(Recordset& shape, const std::vector<std::string>& columnNames);
  ~BulkInsert();

  /// Writes the rows, values in the order of the column names; *written counts the rows
  /// written, also when it throws. \throws Error
  void write(const std::vector<std::vector<Value>>& rows, size_t* written = nullptr);
  /// Rows per statement, within kMaxParameters and kMaxValuesRows (Limits.h).
  size_t rowsPerStatement() const { return rowsPerStatement_; }

 private:
  Connection& connection_;
  std::string table_;
  std::vector<detail::ColumnInfo> columns_;
  size_t rowsPerStatement_ = 1;
};

}  // namespace store
