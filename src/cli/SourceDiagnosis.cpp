// Telling a file that is no Access database from one whose MovCliente is missing or unreadable.
#include "SourceDiagnosis.h"

#include <cstring>
#include <fstream>

#include "store/Connection.h"
#include "store/ConnectionString.h"
#include "store/Error.h"
#include "store/Recordset.h"

namespace cli {

namespace {

bool hasAccessSignature(const std::string& path) {
  // Four leading bytes that are not compared, then the 15 characters of the signature. A shorter
  // or unreadable file fails the read and counts as not Access.
  char head[19] = {};
  std::ifstream f(path, std::ios::binary);
  if (!f.read(head, sizeof head)) return false;
  return std::memcmp(head + 4, "Standard Jet DB", 15) == 0 ||
         std::memcmp(head + 4, "Standard ACE DB", 15) == 0;
}

}  // namespace

// Tries signature, opening and reading in turn and returns the reason of the first that fails;
// empty when the table has rows and all of them can be read.
std::string whyNoTable(const std::string& folder, const std::string& fileName) {
  if (!hasAccessSignature(folder + "/" + fileName)) return kNotAccess;
  store::Connection connection;
  try {
    connection.Open(store::sourceConnectionString(folder, fileName), "", "", -1);
  } catch (const store::Error& e) {
    return e.Description();
  }
  try {
    store::Recordset rows;
    rows.Open("SELECT NumRegisto FROM MovCliente", connection, store::adOpenUnspecified,
              store::adLockUnspecified, -1);
    // BOF and EOF together mean no rows. Otherwise the walk goes to the last row, so that an error
    // further into the table is reported too.
    if (rows.BOF() && rows.EOF_()) return kEmptyTable;
    while (!rows.EOF_()) rows.MoveNext();
  } catch (const store::Error& e) {
    if (e.sqlState() == store::kTableNotFoundState) return kNoTable;
    return e.Description();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace cli
