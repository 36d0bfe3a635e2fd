// Splitting new rows into statements that stay within the server's parameter limit.
#include "BulkInsert.h"

#include <algorithm>

#include "Backend.h"
#include "Connection.h"
#include "Error.h"
#include "Limits.h"
#include "Recordset.h"

namespace store {

BulkInsert::BulkInsert(Recordset& shape, const std::vector<std::string>& columnNames)
    : connection_(shape.connection()), table_(shape.table()) {
  if (table_.empty()) throwNotAllowed();
  for (const auto& name : columnNames) {
    int position = shape.columnPosition(name);
    if (position < 0) throwItemNotFound();
    columns_.push_back(shape.columnInfo(position));
  }
  rowsPerStatement_ =
      std::clamp<size_t>(kMaxParameters / std::max<size_t>(1, columns_.size()), 1, kMaxValuesRows);
}

BulkInsert::~BulkInsert() = default;

void BulkInsert::write(const std::vector<std::vector<Value>>& rows, size_t* written) {
  if (written) *written = 0;
  std::vector<const detail::ColumnInfo*> columns;
  for (auto& c : columns_) columns.push_back(&c);
  for (size_t from = 0; from < rows.size(); from += rowsPerStatement_) {
    size_t to = std::min(rows.size(), from + rowsPerStatement_);
    std::vector<const std::vector<Value>*> chunk;
    for (size_t i = from; i < to; ++i) chunk.push_back(&rows[i]);
    try {
      connection_.target(throwSourceReadOnly).insertRows(table_, columns, chunk);
      if (written) *written += chunk.size();
    } catch (const Error&) {
      if (chunk.size() == 1) throw;
      // The statement wrote nothing: row by row, the rows before the bad one stay.
      for (auto* row : chunk) {
        connection_.target(throwSourceReadOnly).insertRows(table_, columns, {row});
        if (written) ++*written;
      }
    }
  }
}

}  // namespace store
