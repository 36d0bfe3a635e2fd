// Connecting to the target on a thread of its own, within the login timeout.
#include "OdbcBackend.h"

#ifdef _WIN32
#include <windows.h>  // before the ODBC headers, which use its types
#endif
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../Error.h"
#include "../Limits.h"
#include "../Text.h"
#include "Diagnostics.h"
#include "Handle.h"
#include "OdbcState.h"
#include "Watchdog.h"

namespace store::detail {

namespace {

/// What the connecting thread and the waiting caller share.
struct Attempt {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool abandoned = false;
  Handle env;
  Handle dbc;
  bool ok = false;
  std::string error;
  std::string errorState;
  // The connection string (it holds the password) and the password itself, for scrubbing the
  // driver's words: wiped by the connecting thread as soon as it is done with them.
  std::u16string connectionString;
  std::string secret;
  ServerAddress server;             // where the connection string leads, when known
  std::vector<OpenSocket> sockets;  // the TCP sockets the connect opened to it
};

// A server that vanishes without a word is noticed in under a minute. psqlODBC reads these
// keywords; FreeTDS ignores them and sets its own (idle 40 s, probes every 2 s).
constexpr std::u16string_view kKeepalives = u";KeepaliveTime=30;KeepaliveInterval=5";

void wipe(std::u16string& s) noexcept {
  std::fill(s.begin(), s.end(), u'\0');
  s.clear();
}

void wipe(std::string& s) noexcept {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

}  // namespace

void OdbcBackend::open(const std::string& odbcString, const std::string& password,
                       int timeoutSeconds, const ServerAddress& server) {
  auto attempt = std::make_shared<Attempt>();
  attempt->server = server;
  SQLHANDLE env = SQL_NULL_HANDLE;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) throwNoDriverManager();
  attempt->env = Handle(SQL_HANDLE_ENV, env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLHANDLE dbc = SQL_NULL_HANDLE;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) fail(SQL_HANDLE_ENV, env);
  attempt->dbc = Handle(SQL_HANDLE_DBC, dbc);
  if (timeoutSeconds > 0) {
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeoutSeconds)), 0);
  }

  // The driver may overrun its login timeout (an instance lookup, a silent server), so the
  // connect runs on a thread of its own and the caller waits only as long as the timeout says.
  // Sized first, so that appending moves nothing and leaves no copy behind.
  attempt->connectionString.reserve(odbcString.size() + kKeepalives.size());
  toUtf16(odbcString, attempt->connectionString);
  attempt->connectionString += kKeepalives;
  attempt->secret = password;
  std::thread worker([attempt] {
    std::u16string& w = attempt->connectionString;
    std::vector<OpenSocket> before = tcpSockets();
    // The completed string the driver would write back holds the password too: not asked for.
    SQLRETURN rc = SQLDriverConnectW(
        attempt->dbc.get(), nullptr, reinterpret_cast<SQLWCHAR*>(w.data()),
        static_cast<SQLSMALLINT>(w.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    wipe(w);
    std::vector<OpenSocket> mine = connectionSockets(before, attempt->server);
    std::lock_guard<std::mutex> lock(attempt->mutex);
    attempt->ok = SQL_SUCCEEDED(rc);
    attempt->sockets = std::move(mine);
    if (!attempt->ok)
      attempt->error =
          diagnostics(SQL_HANDLE_DBC, attempt->dbc.get(), attempt->secret, &attempt->errorState);
    wipe(attempt->secret);
    attempt->finished = true;
    if (attempt->abandoned) {
      attempt->dbc.reset();
      attempt->env.reset();
    }
    attempt->done.notify_all();
  });
  worker.detach();

  std::unique_lock<std::mutex> lock(attempt->mutex);
  if (timeoutSeconds > 0) {
    auto limit = std::chrono::milliseconds(timeoutSeconds * 1000 + 500);
    if (!attempt->done.wait_for(lock, limit, [&] { return attempt->finished; })) {
      attempt->abandoned = true;
      throwLoginTimeout(timeoutSeconds);
    }
  } else {
    attempt->done.wait(lock, [&] { return attempt->finished; });
  }
  if (!attempt->ok) throwFailure(attempt->error, attempt->errorState);
  auto state = std::make_shared<OdbcState>();
  state->env = std::move(attempt->env);
  state->dbc = std::move(attempt->dbc);
  state->commandTimeout = impl_->commandTimeout;
  state->watchdog = std::make_unique<Watchdog>();
  state->watchdog->watchSockets(std::move(attempt->sockets));
  state->postgres =
      infoText(state->dbc.get(), SQL_DBMS_NAME).find("PostgreSQL") != std::string::npos;
  impl_->state = std::move(state);
}

}  // namespace store::detail
