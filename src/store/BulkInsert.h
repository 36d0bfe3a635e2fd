#pragma once

// Many new rows written to the target with multi-row statements.

#include <string>
#include <vector>

#include "StatementSize.h"
#include "Value.h"

namespace store {

namespace detail {
struct ColumnInfo;
}
class Connection;
class Error;
class Recordset;

/**
 * Many new rows for the table of an updatable row set, written with multi-row INSERTs.
 *
 * Each statement is committed at once. When the server refuses one for its data (a constraint,
 * a conversion, a value too long: it wrote nothing), its rows are written one by one, so that
 * every row before the failing one stays and that row's own error is raised. A timeout, a
 * cancel or a lost connection is never retried: the statement may have been committed.
 */
class BulkInsert {
 public:
  /// The row set gives the table and the columns' types; names are matched without case.
  /// \throws Error when the row set is not updatable or lacks a column
  BulkInsert(Recordset& shape, const std::vector<std::string>& columnNames);
  ~BulkInsert();

  /// Writes the rows, values in the order of the column names; *written counts the rows
  /// written, also when it throws, and *alone (sized as rows) marks those written one by one
  /// after their statement was refused. \throws Error
  void write(const std::vector<std::vector<Value>>& rows, size_t* written = nullptr,
             std::vector<bool>* alone = nullptr);
  /// Rows the next statement takes: within the driver's parameter limit and kMaxValuesRows
  /// (Limits.h), and as many as the link carries well within the statement timeout.
  size_t rowsPerStatement() const { return size_.rows(); }
  /// Rows per statement the limits allow.
  size_t maxRowsPerStatement() const { return size_.most(); }
  /// Statements refused for their data and written again one row at a time.
  long long fallbacks() const { return fallbacks_; }
  /// Times a slow statement made the next ones smaller.
  long long shrinks() const { return shrinks_; }

 private:
  Connection& connection_;
  std::string table_;
  std::vector<detail::ColumnInfo> columns_;
  StatementSize size_;
  long long fallbacks_ = 0;
  long long shrinks_ = 0;
};

/// Whether a failed statement was refused by the server for its data (a constraint, a
/// conversion, a value too long, a trigger's error: SQLSTATE 22, 23, 42 and the like), so that it
/// wrote nothing and its rows may be sent again; false after a timeout (HYT00, HYT01), a cancel
/// (HY008, 57014), a lost connection (08...) or anything else, after which it may have been
/// committed.
bool refusedForItsData(const Error& e);

}  // namespace store
