#pragma once

// How a transfer reports its progress, and the table loop both ways of copying share.

#include <cstddef>
#include <set>
#include <string>
#include <tuple>

#include "DocumentKey.h"
#include "Form.h"
#include "store/Recordset.h"

namespace store {
class Connection;
}

namespace engine {

/// How far a transfer has come, for front ends that show it.
struct TransferStats {
  long long read = 0;       // source rows processed
  long long inserted = 0;   // rows written (or, in a dry run, that would be)
  long long existing = 0;   // rows whose key the target already had
  long long fallbacks = 0;  // multi-row statements refused for their data, written row by row
};

/// What became of one source row, for a per-row record.
/// InsertedAlone: written by itself after the multi-row statement it was in was refused.
enum class RowFate { Inserted, InsertedAlone, Existing, Failed };

/// Told after every source row.
class TransferObserver {
 public:
  virtual ~TransferObserver() = default;
  virtual void rowDone(const TransferStats& stats) = 0;
  /// Told a row's key once its fate is settled: an inserted row once written, an existing one
  /// before its prompt, a failed one before the error propagates.
  virtual void rowSettled(const std::string& /*tipo*/, const std::string& /*numero*/,
                          const std::string& /*ano*/, RowFate /*fate*/) {}
  /// Told a row's key just before its insert is sent, so that a record kept outside names it
  /// even when the program dies before the row is settled; may throw to stop the insert.
  virtual void rowWriting(const std::string& /*tipo*/, const std::string& /*numero*/,
                          const std::string& /*ano*/) {}
  /// Asked after each row; true ends the transfer as Stopped before the next row. Asked too
  /// while the import waits for another one's lock: true ends the wait.
  virtual bool stopRequested() { return false; }
  /// Told once when another import into the company holds the lock, before waiting for it.
  virtual void waitingForOtherImport() {}
  /// Told before the first row of a table whose target has no index that seeks a document key.
  virtual void keyNotIndexed(const std::string& /*table*/) {}
  /// Told when a slow statement made the next multi-row statements smaller: the rows they
  /// carry now.
  virtual void statementsShrunk(size_t /*rows*/) {}
};

/// Completed: every listed table walked to its end. Stopped: No at a duplicate prompt.
enum class TransferOutcome { Completed, Stopped };

/**
 * The walk over the table list that both ways of copying a table share: each listed table's
 * source is opened and, when it has rows, handed to copyTable().
 *
 * Any store error or counter overflow propagates unchanged; rows written before it stay.
 */
class TableTransfer {
 public:
  TableTransfer(Form& form, store::Connection& source, store::Connection& target)
      : form_(form), source_(source), target_(target) {}
  virtual ~TableTransfer() = default;

  /// Looks every row up but writes nothing; a key seen earlier in the run counts as existing.
  void setDryRun(bool dryRun) { dryRun_ = dryRun; }
  void setObserver(TransferObserver* observer) { observer_ = observer; }

  /// Runs the transfer over the table list. \throws store::Error
  TransferOutcome run();
  const TransferStats& stats() const { return stats_; }

 protected:
  /// Copies a table whose source stands on its first row; false when the operator stopped.
  virtual bool copyTable(const std::string& table, store::Recordset& source) = 0;

  /// Tells the observer a row is done.
  void rowDone() {
    if (observer_) observer_->rowDone(stats_);
  }
  /// Counts an existing row, tells the observer and asks the operator; false at No or when
  /// the observer asks for a stop. While a person is asked, the target's import lock is let
  /// go (and lockReleases_ counted): what was looked up before may be stale after a Yes.
  bool askToGoOn(const DocumentKey& key);
  /// Tells the observer what became of a row.
  void settled(const DocumentKey& key, RowFate fate) {
    if (observer_) observer_->rowSettled(key.tipo, key.numero, key.ano, fate);
  }
  /// Tells the observer a row's insert is about to be sent.
  void writing(const DocumentKey& key) {
    if (observer_) observer_->rowWriting(key.tipo, key.numero, key.ano);
  }
  /// Whether the observer asks for a stop after this row.
  bool stopRequested() { return observer_ && observer_->stopRequested(); }
  /// In a dry run, whether the key of the current table was "written" earlier in the run.
  bool seenInDryRun(const DocumentKey& key) const;
  /// Remembers a key a dry run would have written.
  void rememberInDryRun(const DocumentKey& key);

  Form& form_;
  store::Connection& source_;
  store::Connection& target_;
  bool dryRun_ = false;
  TransferObserver* observer_ = nullptr;
  TransferStats stats_;
  long long lockReleases_ = 0;

 private:
  std::string tableKey_;  // the table's name as a dry run's keys hold it
  std::set<std::tuple<std::string, std::string, std::string, std::string>> seen_;
};

}  // namespace engine
