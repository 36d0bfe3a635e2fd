#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Form.h"
#include "RecordTransfer.h"
#include "store/Value.h"

namespace store {
class Command;
class Connection;
}

namespace engine {

/**
 * The record transfer with fewer round trips, for slow links: the keys of the next rows are
 * looked up with one query and new rows go in with multi-row inserts.
 *
 * The outcome is the row-by-row one: the same rows written, the same prompts in the same
 * order. Every pending row is written before a prompt, an error or the end of a batch, and a
 * key written earlier in the run counts as existing.
 */
class BatchedTransfer {
 public:
  /// At most this many rows per lookup: three parameters each, within SQL Server's 2100.
  static constexpr int kMaxBatch = 700;

  BatchedTransfer(Form& form, store::Connection& source, store::Connection& target, int batchSize);
  ~BatchedTransfer();

  void setDryRun(bool dryRun) { dryRun_ = dryRun; }
  void setObserver(TransferObserver* observer) { observer_ = observer; }

  /// Runs the transfer over the table list. \throws store::Error
  TransferOutcome run();
  const TransferStats& stats() const { return stats_; }

 private:
  struct Row {
    std::vector<store::Value> values;
    std::string tipo, numero, ano;
  };
  std::vector<bool> lookUp(const std::string& table, const std::vector<Row>& batch);

  Form& form_;
  store::Connection& source_;
  store::Connection& target_;
  int batchSize_;
  bool dryRun_ = false;
  TransferObserver* observer_ = nullptr;
  TransferStats stats_;
  std::map<size_t, std::unique_ptr<store::Command>> lookups_;
};

}  // namespace engine
