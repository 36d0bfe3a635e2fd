// The import button's checks, confirmation, run of every table and error report.
#include "ImportCommand.h"

#include <memory>

#include "BatchedTransfer.h"
#include "Messages.h"
#include "store/Connection.h"
#include "store/ConnectionString.h"
#include "store/Error.h"
#include "store/Text.h"

namespace engine {

namespace {

// Carries one import from the input checks to the closing message. run() asks for confirmation,
// opens the source and then the target, takes the import lock, and only then lets a TableTransfer
// copy the rows. A refusal, a declined prompt or an interrupted wait for the lock returns early
// with its own outcome, while exceptions from any step meet in the handlers of run(), which show a
// report and return Failed.
size_t characterCount(const std::string& utf8) {
  size_t n = 0;
  // UTF-8 continuation bytes look like 10xxxxxx and are skipped, so "é", two bytes long, counts
  // once.
  for (unsigned char c : utf8)
    if ((c & 0xc0) != 0x80) ++n;
  return n;
}

}  // namespace

bool ImportCommand::inputsPass() {
  if (form_.fileListCount() <= 0) {
    form_.messageBox(kNoAccessFilesText, kCritical);
    return false;
  }
  if (form_.fileName().empty()) {
    form_.messageBox(kNoFileSelectedText, kCritical);
    form_.focusFileList();
    return false;
  }
  if (form_.tableCount() <= 0) {
    form_.messageBox(kNoTablesText, kCritical);
    return false;
  }
  // A blank box gets the focus without a message. The password is not among them, so an empty one
  // goes on to the server.
  for (TextBox box : {TextBox::Server, TextBox::Login, TextBox::Codigo}) {
    if (store::trimSpaces(form_.text(box)).empty()) {
      form_.setFocus(box);
      return false;
    }
  }
  if (characterCount(form_.text(TextBox::Codigo)) != 12) {
    form_.messageBox(kNoCompanyCodeText, kExclamation);
    form_.setFocus(TextBox::Codigo);
    return false;
  }
  return true;
}

bool ImportCommand::lockTarget(store::Connection& target) {
  // Kept for the connection's life, so that every wait for the lock can be stopped.
  target.keepWaitingWhile([this, told = false]() mutable {
    // Returning true keeps waiting. Without an observer nobody can ask for a stop; with one, told
    // lives in the closure, so the wait is announced once however often this is called.
    if (!observer_) return true;
    if (!told) observer_->waitingForOtherImport();
    told = true;
    return !observer_->stopRequested();
  });
  return target.LockImport("MovCliente");
}

void ImportCommand::checkKeyIndexes(store::Connection& target) {
  // Only a front end that reports it pays for the catalog's answer.
  if (!observer_) return;
  for (int position = 1; position <= form_.tableCount(); ++position) {
    const std::string table = form_.tableText(position);
    // Starts as true so that a failed catalog query raises no notice for the table.
    bool indexed = true;
    try {
      indexed = keyIndexed(target.IndexColumns(table));
    } catch (const store::Error&) {
      // A catalog that cannot say is no reason to refuse the import; the lookups will tell.
    }
    if (!indexed) observer_->keyNotIndexed(table);
  }
}

TransferOutcome ImportCommand::transfer(TableTransfer& t) {
  t.setDryRun(dryRun_);
  t.setObserver(observer_);
  try {
    // The counts are copied on both paths because the copier dies with run(): after an error,
    // stats_ still tells how far the transfer got.
    TransferOutcome outcome = t.run();
    stats_ = t.stats();
    return outcome;
  } catch (...) {
    stats_ = t.stats();
    throw;
  }
}

ImportOutcome ImportCommand::run() {
  // Released when the command ends, target before source, whichever way it ends.
  std::unique_ptr<store::Connection> source, target;
  try {
    if (!inputsPass()) return ImportOutcome::Refused;
    if (form_.messageBox(kConfirmImportText, kYesNo) != kYes) return ImportOutcome::NotConfirmed;

    const std::string code = store::trimSpaces(form_.text(TextBox::Codigo));
    const std::string folder = form_.folderPath();
    const std::string login = form_.text(TextBox::Login);
    const std::string server = form_.text(TextBox::Server);
    const std::string targetString = store::targetConnectionString(login, code, server);
    const std::string sourceString = store::sourceConnectionString(folder, form_.fileName());

    source = std::make_unique<store::Connection>();
    source->Open(sourceString, "", "", -1);
    target = std::make_unique<store::Connection>();
    // Both limits are set before Open, as the connection limit governs the Open itself.
    target->ConnectionTimeout(5);
    target->CommandTimeout(store::kCommandTimeoutSeconds);
    target->Open(targetString, "", form_.text(TextBox::Password), -1);
    // The lock comes before anything is read from or written to the target's tables. Returning
    // here needs no pointer reset, since the hourglass is not yet shown.
    if (!lockTarget(*target)) return ImportOutcome::Interrupted;
    checkKeyIndexes(*target);

    form_.setMousePointer(kHourglass);
    std::unique_ptr<TableTransfer> copier;
    // Zero or less selects the row-by-row copy; a larger figure is clamped to kMaxBatch by
    // BatchedTransfer.
    if (batchSize_ > 0)
      copier = std::make_unique<BatchedTransfer>(form_, *source, *target, batchSize_);
    else
      copier = std::make_unique<RecordTransfer>(form_, *source, *target);
    TransferOutcome outcome = transfer(*copier);
    if (outcome == TransferOutcome::Completed) {
      // Reset before the modal box, so that the operator does not face an hourglass while it is
      // open; the reset further down serves a stopped transfer.
      form_.setMousePointer(kDefaultPointer);
      // Every row is written: another import need not wait for the operator to close this.
      target->UnlockImport();
      form_.messageBox(kImportFinishedText, kInformation);
    }
    form_.setMousePointer(kDefaultPointer);
    // Closing inside the try lets an error from Close reach the handlers below and be reported.
    if (target->State() == store::adStateOpen) target->Close();
    target.reset();
    if (source->State() == store::adStateOpen) source->Close();
    source.reset();
    return outcome == TransferOutcome::Completed ? ImportOutcome::Completed
                                                 : ImportOutcome::Stopped;
  } catch (const store::Error& e) {
    form_.setMousePointer(kDefaultPointer);
    form_.messageBox(errorReport(e.Number(), e.Description()), kCritical);
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler must precede the general one to keep
    // its own error number and text.
    form_.setMousePointer(kDefaultPointer);
    form_.messageBox(errorReport(store::kOutOfMemory, store::kOutOfMemoryText), kCritical);
  } catch (const std::exception& e) {
    form_.setMousePointer(kDefaultPointer);
    form_.messageBox(errorReport(store::kFailure, e.what()), kCritical);
  }
  // Reached only after a handler: both connections were still held while the report was open. The
  // source follows when the function returns.
  target.reset();
  return ImportOutcome::Failed;
}

}  // namespace engine
