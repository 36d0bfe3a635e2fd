// The table loop both transfers share.
#include <cstdint>
#include <limits>

#include "Messages.h"
#include "TableTransfer.h"
#include "TransferRules.h"
#include "store/Connection.h"
#include "store/Error.h"

namespace engine {

bool TableTransfer::askToGoOn(const DocumentKey& key) {
  ++stats_.existing;
  settled(key, RowFate::Existing);
  rowDone();
  // Another import into the company may run while the operator thinks; the lock is taken
  // again before the next lookup.
  const bool waits = form_.waitsForOperator();
  if (waits) target_.UnlockImport();
  if (form_.messageBox(duplicatePrompt(key.tipo, key.numero, key.ano), kYesNo) == kNo) return false;
  if (waits) {
    ++lockReleases_;
    if (!target_.RelockImport()) return false;  // stopped while another import held it
  }
  return !stopRequested();
}

bool TableTransfer::seenInDryRun(const DocumentKey& key) const {
  return dryRun_ && seen_.count({tableKey_, key.tipo, key.numero, key.ano});
}

void TableTransfer::rememberInDryRun(const DocumentKey& key) {
  seen_.emplace(tableKey_, key.tipo, key.numero, key.ano);
}

TransferOutcome TableTransfer::run() {
  const int16_t tableCount = rules::toInt16(form_.tableCount());
  store::Recordset source;
  for (int position = 1; position <= tableCount;) {
    const std::string table = form_.tableText(position);
    tableKey_ = dryRun_ ? store::asciiUpper(table) : std::string();
    source.Open("select * from " + table, source_, store::adOpenUnspecified,
                store::adLockUnspecified, -1);
    if (!(source.BOF() && source.EOF_()) && !copyTable(table, source))
      return TransferOutcome::Stopped;
    source.Close();
    if (position == std::numeric_limits<int16_t>::max()) store::throwOverflow();
    ++position;
  }
  return TransferOutcome::Completed;
}

}  // namespace engine
