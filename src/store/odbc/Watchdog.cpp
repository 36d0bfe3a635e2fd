// The watchdog that shuts a connection whose statement outran its timeout.
#include "Watchdog.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "../Limits.h"
#include "Diagnostics.h"
#include "OdbcState.h"

namespace store::detail {

std::vector<OpenSocket> connectionSockets(const std::vector<OpenSocket>& before,
                                          const ServerAddress& server) {
  std::vector<OpenSocket> appeared, leading;
  for (const auto& s : tcpSockets()) {
    bool old = false;
    for (const auto& b : before) old = old || b == s;
    if (!old) appeared.push_back(s);
  }
  const std::vector<std::string> addresses = platform::addressesOf(server.host);
  for (const auto& s : appeared) {
    std::string peer;
    int peerPort = 0;
    if (platform::peerOf(s, &peer, &peerPort) && (!server.port || *server.port == peerPort) &&
        std::find(addresses.begin(), addresses.end(), peer) != addresses.end())
      leading.push_back(s);
  }
  return leading.empty() ? appeared : leading;
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Watchdog::watchSockets(std::vector<OpenSocket> sockets) {
  std::lock_guard<std::mutex> lock(mutex_);
  sockets_ = std::move(sockets);
}

bool Watchdog::arm(std::chrono::milliseconds budget) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (armed_) return false;
  armed_ = true;
  left_ = budget;
  counted_ = std::chrono::steady_clock::now();
  fired_ = false;
  return true;
}

bool Watchdog::disarm() {
  std::lock_guard<std::mutex> lock(mutex_);
  armed_ = false;
  return fired_;
}

bool Watchdog::shut() {
  std::lock_guard<std::mutex> lock(mutex_);
  return shut_;
}

void Watchdog::watch() {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  std::unique_lock<std::mutex> lock(mutex_);
  milliseconds planned = kSlice;
  while (!stop_) {
    auto now = std::chrono::steady_clock::now();
    if (armed_) {
      left_ -= std::min(duration_cast<milliseconds>(now - counted_), planned);
      counted_ = now;
    }
    if (armed_ && left_ <= milliseconds(0)) {
      for (const auto& s : sockets_) platform::shutDown(s);
      fired_ = shut_ = true;
      armed_ = false;
      continue;
    }
    // Arming does not wake the thread, so it looks again at least this often.
    planned = armed_ ? std::min<milliseconds>(kSlice, left_) : kSlice;
    wake_.wait_for(lock, planned);
  }
}

Running::Running(OdbcState& s) : s_(s) {
  // A cursor closed while another statement runs leaves that statement's watch as it is.
  if (s.commandTimeout > 0 && s.watchdog)
    armed_ = s.watchdog->arm(std::chrono::seconds(s.commandTimeout) + kTimeoutMargin);
}

Running::~Running() {
  if (armed_) s_.watchdog->disarm();
}

Error Running::failure(SQLHSTMT stmt, bool* unanswered) {
  bool shut = armed_ && s_.watchdog->disarm();
  armed_ = false;
  // A connection shut by an earlier statement fails this one for the same reason.
  shut = shut || (s_.watchdog && s_.watchdog->shut());
  const std::string timedOut = commandTimeoutText(s_.commandTimeout);
  if (unanswered) *unanswered = shut;
  if (shut) return Error(kFailure, timedOut, kTimeoutState);
  Error why = driverError(SQL_HANDLE_STMT, stmt);
  // The drivers' own words for their timeout are terse ("Error while preparing parameters"
  // after PostgreSQL's cancel), so the operator is told plainly first. PostgreSQL's own
  // cancel (57014) is the server's word that the statement did not run; the others are not.
  for (const char* state : {kTimeoutState, "HY008", "57014"}) {
    if (why.sqlState() != state) continue;
    if (unanswered) *unanswered = std::string_view(state) != "57014";
    return Error(kFailure, timedOut + "\n" + why.Description(), kTimeoutState);
  }
  return why;
}

}  // namespace store::detail
