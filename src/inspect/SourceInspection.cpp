// Opening the clicked file and listing MovCliente with its row count, silently on failure.
#include "SourceInspection.h"

#include <cstdint>
#include <limits>
#include <string>

#include "store/Connection.h"
#include "store/ConnectionString.h"
#include "store/Error.h"
#include "store/Recordset.h"

namespace inspect {

bool SourceInspection::run() noexcept {
  try {
    form_.clearTables();
    const std::string source = store::sourceConnectionString(form_.folderPath(), form_.fileName());
    store::Connection connection;
    connection.Open(source, "", "", -1);
    store::Recordset rows;
    rows.Open("SELECT NumRegisto FROM MovCliente", connection, store::adOpenUnspecified,
              store::adLockUnspecified, -1);
    bool eof = rows.EOF_();
    bool bof = rows.BOF();
    bool listed = false;
    if (!(eof && bof)) {
      // Every row is still walked and checked, inside the reader; only the count comes back.
      uint64_t walked = rows.countToEnd();
      if (walked > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        store::throwOverflow();
      const int32_t count = static_cast<int32_t>(walked);
      int item = form_.addTable("MovCliente");
      form_.setTableSubItem(item, 1, "MovCliente");
      form_.setTableSubItem(item, 2, std::to_string(count));
      listed = true;
    }
    rows.Close();
    connection.Close();
    return listed;
  } catch (...) {
    // Silent by design: an unreadable file just leaves the list empty.
    return false;
  }
}

}  // namespace inspect
