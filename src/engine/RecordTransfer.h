#pragma once

// The row-by-row way of copying a table.

#include "TableTransfer.h"
#include "store/Recordset.h"

namespace engine {

/// Copies every source row whose document key the target table lacks, one row at a time.
class RecordTransfer : public TableTransfer {
 public:
  using TableTransfer::TableTransfer;

 protected:
  bool copyTable(const std::string& table, store::Recordset& source) override;

 private:
  store::Recordset lookup_;
};

}  // namespace engine
