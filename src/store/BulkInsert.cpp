// Splitting new rows into statements that stay within the driver's limits and the timeout.
#include "BulkInsert.h"

#include <algorithm>
#include <chrono>

#include "Backend.h"
#include "Connection.h"
#include "Error.h"
#include "Limits.h"
#include "Recordset.h"

namespace store {

namespace {

size_t mostRows(Connection& connection, size_t columns) {
  return std::clamp<size_t>(connection.parameterLimit() / std::max<size_t>(1, columns), 1,
                            kMaxValuesRows);
}

}  // namespace

bool refusedForItsData(const Error& e) {
  // The server's own refusals, after which the statement wrote nothing: data exceptions (22),
  // constraints (23), a trigger's or routine's error (09, 27, 2F, 38, 39, P0), a check option
  // (44), a transaction rolled back for a deadlock (40001, 40P01), and 42000, which FreeTDS gives
  // to server errors it has no SQLSTATE for (2628, a value too long; a trigger's THROW).
  // Everything else (a timeout, a cancel, a lost link, 40003, a driver's HY000) leaves unknown
  // whether the statement committed.
  const std::string state = e.sqlState();
  for (const char* refused : {"22", "23", "42", "09", "27", "2F", "38", "39", "44", "P0"})
    if (state.rfind(refused, 0) == 0) return true;
  return state == "40001" || state == "40P01";
}

BulkInsert::BulkInsert(Recordset& shape, const std::vector<std::string>& columnNames)
    : connection_(shape.connection()),
      table_(shape.table()),
      size_(mostRows(shape.connection(), columnNames.size()), columnNames.size(),
            shape.connection().CommandTimeout()) {
  if (table_.empty()) throwNotAllowed();
  for (const auto& name : columnNames) {
    int position = shape.columnPosition(name);
    if (position < 0) throwItemNotFound();
    columns_.push_back(shape.columnInfo(position));
  }
}

BulkInsert::~BulkInsert() = default;

void BulkInsert::write(const std::vector<std::vector<Value>>& rows, size_t* written,
                       std::vector<bool>* alone) {
  if (written) *written = 0;
  if (alone) alone->assign(rows.size(), false);
  std::vector<const detail::ColumnInfo*> columns;
  for (auto& c : columns_) columns.push_back(&c);
  auto& target = connection_.target(throwSourceReadOnly);
  for (size_t from = 0; from < rows.size();) {
    size_t to = std::min(rows.size(), from + size_.rows());
    std::vector<const std::vector<Value>*> chunk;
    for (size_t i = from; i < to; ++i) chunk.push_back(&rows[i]);
    try {
      auto started = std::chrono::steady_clock::now();
      target.insertRows(table_, columns, chunk);
      if (size_.took(chunk.size(), std::chrono::steady_clock::now() - started)) ++shrinks_;
      if (written) *written += chunk.size();
    } catch (const Error& e) {
      if (chunk.size() == 1 || !refusedForItsData(e)) throw;
      // The statement wrote nothing: row by row, the rows before the bad one stay.
      ++fallbacks_;
      for (size_t i = from; i < to; ++i) {
        target.insertRows(table_, columns, {&rows[i]});
        if (written) ++*written;
        if (alone) (*alone)[i] = true;
      }
    }
    from = to;
  }
}

}  // namespace store
