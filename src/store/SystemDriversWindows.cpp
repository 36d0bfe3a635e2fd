// On Windows the Access source goes as it is to the system's Access driver, and the target to
// the newest SQL Server driver installed.
// clang-format off
#include <windows.h>  // before the ODBC headers, which use its types
#include <sql.h>
#include <sqlext.h>
// clang-format on

#include <cwchar>

#include "SystemDrivers.h"
#include "odbc/OdbcBackend.h"
#include "platform/WindowsText.h"

namespace store::detail {

namespace {

// As long as the Linux reader may take to answer: a local file opens in milliseconds.
constexpr int kOpenSeconds = 5;

bool installed(const std::wstring& wanted) {
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return false;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  bool found = false;
  SQLWCHAR name[256], attributes[1024];
  SQLSMALLINT nameLength = 0, attributesLength = 0;
  for (SQLUSMALLINT direction = SQL_FETCH_FIRST;
       !found && SQL_SUCCEEDED(SQLDriversW(env, direction, name, 256, &nameLength, attributes, 1024,
                                           &attributesLength));
       direction = SQL_FETCH_NEXT)
    found = _wcsicmp(reinterpret_cast<const wchar_t*>(name), wanted.c_str()) == 0;
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return found;
}

}  // namespace

std::unique_ptr<Backend> openSource(const std::string& connectionString,
                                    const std::string& /*dbq*/) {
  auto backend = std::make_unique<OdbcBackend>();
  // Read only twice over: the connection offers no write to the source, nor does the driver.
  backend->open(connectionString + ";ReadOnly=1", std::string(), kOpenSeconds);
  return backend;
}

std::string defaultTargetDriver() {
  // The drivers Microsoft ships, newest first; "SQL Server" comes with every Windows.
  for (const wchar_t* d : {L"ODBC Driver 18 for SQL Server", L"ODBC Driver 17 for SQL Server"})
    if (installed(d)) return platform::utf8(std::wstring(d));
  return "SQL Server";
}

}  // namespace store::detail
