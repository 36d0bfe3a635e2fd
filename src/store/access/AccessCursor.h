#pragma once

// Store-private: a query's rows read from the reader process batch by batch.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../Backend.h"
#include "../reader/ReaderProtocol.h"

namespace store::detail {

class AccessBackend;

/// The rows of one source query, fetched from the reader in batches and decoded one at a time.
class AccessCursor : public Cursor {
 public:
  AccessCursor(AccessBackend& owner, uint64_t generation, std::vector<ColumnInfo> columns);

  const std::vector<ColumnInfo>& columns() const override { return columns_; }
  /// \throws Error
  bool advance() override;
  void read(std::vector<Value>& row) override { row.swap(current_); }
  /// Counts the rows left inside the reader; only the count crosses the pipe. \throws Error
  uint64_t skipRest() override;

 private:
  void fetchBatch();

  AccessBackend& owner_;
  uint64_t generation_;
  std::vector<ColumnInfo> columns_;
  std::string batch_;
  std::unique_ptr<reader::PayloadReader> reader_;
  uint32_t remaining_ = 0;
  bool last_ = false;
  std::vector<Value> current_;
};

}  // namespace store::detail
