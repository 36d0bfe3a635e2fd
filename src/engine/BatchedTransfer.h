#pragma once

// The batched way of copying a table, for slow links.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "DocumentKey.h"
#include "Form.h"
#include "TableTransfer.h"
#include "store/Limits.h"
#include "store/StatementSize.h"
#include "store/Value.h"

namespace store {
class Command;
class Connection;
}  // namespace store

namespace engine {

/**
 * The record transfer with fewer round trips, for slow links: the keys of the next rows are
 * looked up with one query and new rows go in with multi-row inserts.
 *
 * The outcome is the row-by-row one: the same rows written, the same prompts in the same
 * order. Every pending row is written before a prompt, an error or the end of a batch. A row
 * the batched lookup cannot answer as row by row (a Null key part, or a key a server may find
 * equal to one written since that lookup) is written after what is pending and looked up alone;
 * after a key outside plain ASCII was written, or the import lock was let go at a prompt, the
 * rest of the batch is looked up again.
 */
class BatchedTransfer : public TableTransfer {
 public:
  /// At most this many rows per lookup: three parameters each.
  static constexpr int kMaxBatch = static_cast<int>(store::kMaxParameters / 3);

  BatchedTransfer(Form& form, store::Connection& source, store::Connection& target, int batchSize);
  ~BatchedTransfer() override;

 protected:
  bool copyTable(const std::string& table, store::Recordset& source) override;

 private:
  struct Row {
    std::vector<store::Value> values;
    DocumentKey key;
    bool alone = false;  // looked up by itself, not with the batch
  };
  /// Fills found[from..] for batch[from..], in statements of the size the link allows.
  void lookUp(const std::string& table, const std::vector<Row>& batch, size_t from,
              std::vector<bool>& found);
  bool lookUpAlone(const std::string& table, const DocumentKey& key, const KeyColumnKinds& kinds);

  int batchSize_;
  std::optional<store::StatementSize> lookupSize_;
  std::map<size_t, std::unique_ptr<store::Command>> lookups_;         // by rows per lookup
  std::map<unsigned, std::unique_ptr<store::Command>> aloneLookups_;  // by Null parts
  KeyCodePages codePages_{true, true, true};                          // the table's key columns
};

}  // namespace engine
