#pragma once

#include <set>
#include <string>
#include <tuple>

#include "Form.h"

namespace store {
class Connection;
}

namespace engine {

/// How far a transfer has come, for front ends that show it.
struct TransferStats {
  long long read = 0;      // source rows processed
  long long inserted = 0;  // rows written (or, in a dry run, that would be)
  long long existing = 0;  // rows whose key the target already had
};

/// What became of one source row, for a per-row record.
enum class RowFate { Inserted, Existing, Failed };

/// Told after every source row.
class TransferObserver {
 public:
  virtual ~TransferObserver() = default;
  virtual void rowDone(const TransferStats& stats) = 0;
  /// Told a row's key once its fate is settled: an inserted row once written, an existing one
  /// before its prompt, a failed one before the error propagates.
  virtual void rowSettled(const std::string& /*tipo*/, const std::string& /*numero*/,
                          const std::string& /*ano*/, RowFate /*fate*/) {}
  /// Asked after each row; true ends the transfer as Stopped before the next row.
  virtual bool stopRequested() { return false; }
};

/// Completed: every listed table walked to its end. Stopped: No at a duplicate prompt.
enum class TransferOutcome { Completed, Stopped };

/**
 * Copies every source row whose document key the target table lacks, table by table.
 *
 * Any store error or counter overflow propagates unchanged; rows written before it stay.
 */
class RecordTransfer {
 public:
  RecordTransfer(Form& form, store::Connection& source, store::Connection& target)
      : form_(form), source_(source), target_(target) {}

  /// Looks every row up but writes nothing; a key seen earlier in the run counts as existing.
  void setDryRun(bool dryRun) { dryRun_ = dryRun; }
  void setObserver(TransferObserver* observer) { observer_ = observer; }

  /// Runs the transfer over the table list. \throws store::Error
  TransferOutcome run();
  const TransferStats& stats() const { return stats_; }

  /// The duplicate prompt for three key texts.
  static std::string duplicatePrompt(const std::string& tipo, const std::string& numero,
                                     const std::string& ano);

 private:
  Form& form_;
  store::Connection& source_;
  store::Connection& target_;
  bool dryRun_ = false;
  TransferObserver* observer_ = nullptr;
  TransferStats stats_;
  std::set<std::tuple<std::string, std::string, std::string, std::string>> seen_;
};

}  // namespace engine
