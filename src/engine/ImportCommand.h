#pragma once

// The import button's command and the ways one click of it can end.

#include <string>

#include "Form.h"
#include "Messages.h"
#include "RecordTransfer.h"

namespace store {
class Connection;
}

namespace engine {

/// How one click of the import button ended, for front ends that report it. Interrupted: the
/// observer asked for a stop while the import waited for another one's lock; nothing written.
enum class ImportOutcome { Refused, NotConfirmed, Completed, Stopped, Failed, Interrupted };

/**
 * The import button's command: the input checks and confirmation, the import run and its
 * single error report. Every error ends in the report; nothing escapes to the caller.
 */
class ImportCommand {
 public:
  explicit ImportCommand(Form& form) : form_(form) {}

  void setDryRun(bool dryRun) { dryRun_ = dryRun; }
  void setObserver(TransferObserver* observer) { observer_ = observer; }
  /// Above 0, rows go through the batched transfer, this many per lookup.
  void setBatchSize(int rows) { batchSize_ = rows; }

  /// Runs the command to its end.
  ImportOutcome run();
  /// The transfer's counts once run() has returned.
  const TransferStats& stats() const { return stats_; }

 private:
  bool inputsPass();
  bool lockTarget(store::Connection& target);
  void checkKeyIndexes(store::Connection& target);
  TransferOutcome transfer(TableTransfer& t);

  Form& form_;
  bool dryRun_ = false;
  TransferObserver* observer_ = nullptr;
  int batchSize_ = 0;
  TransferStats stats_;
};

}  // namespace engine
