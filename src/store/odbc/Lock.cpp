// The import lock a target session holds for its company.
#include "OdbcBackend.h"

#ifdef _WIN32
#include <windows.h>  // before the ODBC headers, which use its types
#endif
#include <sql.h>
#include <sqlext.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../Error.h"
#include "../Limits.h"
#include "Handle.h"
#include "OdbcState.h"

namespace store::detail {

namespace {

std::string lockResource(OdbcState& s, const std::string& name) {
  return "importa-tabelas/" + infoText(s.dbc.get(), SQL_DATABASE_NAME) + "/" + name;
}

}  // namespace

bool OdbcBackend::lockForSession(const std::string& name, int waitSeconds,
                                 const std::function<bool()>& keepWaiting) {
  OdbcState& s = state();
  const std::string resource = lockResource(s, name);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
  // Short attempts, so that the caller may stop waiting between two; no server-side wait
  // outlives its attempt. Held by the session, so that autocommit does not release it.
  constexpr int kAttemptMilliseconds = 200;
  auto attempt = !s.postgres
                     ? prepare(
                           "DECLARE @r int; EXEC @r = sp_getapplock @Resource = ?, @LockMode = "
                           "'Exclusive', @LockOwner = 'Session', @LockTimeout = " +
                           std::to_string(kAttemptMilliseconds) + "; SELECT @r")
                     : prepare(
                           "SELECT CASE WHEN pg_try_advisory_lock(hashtextextended(?, 0)) "
                           "THEN 0 ELSE -1 END");
  std::vector<Value> row;
  for (;;) {
    auto cursor = attempt->run({Value(resource)});
    bool granted = cursor->next(row) && !row.at(0).IsNull() && std::stoi(row.at(0).toText()) >= 0;
    cursor.reset();
    if (granted) return true;
    if (std::chrono::steady_clock::now() >= deadline) throwImportRunning();
    if (keepWaiting && !keepWaiting()) return false;
    if (s.postgres) std::this_thread::sleep_for(std::chrono::milliseconds(kAttemptMilliseconds));
  }
}

void OdbcBackend::unlockForSession(const std::string& name) {
  OdbcState& s = state();
  auto release = prepare(!s.postgres ? "DECLARE @r int; EXEC @r = sp_releaseapplock @Resource = ?, "
                                       "@LockOwner = 'Session'; SELECT @r"
                                     : "SELECT pg_advisory_unlock(hashtextextended(?, 0))");
  auto cursor = release->run({Value(lockResource(s, name))});
  std::vector<Value> row;
  while (cursor->next(row)) {
  }
}

}  // namespace store::detail
