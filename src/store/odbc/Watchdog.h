#pragma once

// Store-private: the watchdog that shuts a connection whose statement outran its timeout.

#ifdef _WIN32
#include <windows.h>  // before the ODBC headers, which use its types
#endif
#include <sql.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "../ConnectionString.h"
#include "../Error.h"
#include "platform/Platform.h"

namespace store::detail {

struct OdbcState;

using platform::OpenSocket;

using platform::tcpSockets;

/// Of the sockets that appeared while the connection was made, those that lead to its server:
/// another thread may have opened one meanwhile. A server it cannot place (a freetds.conf
/// entry names it, or no new socket leads to what its host resolves to) keeps them all, so
/// that its statements still end at their timeout.
std::vector<OpenSocket> connectionSockets(const std::vector<OpenSocket>& before,
                                          const ServerAddress& server);

/**
 * Ends a statement that has outrun its timeout and the driver's own handling of it.
 *
 * The drivers enforce the timeout themselves while the server answers (the server cancels the
 * statement, or FreeTDS sends its attention). When it does not answer at all, a stopped or
 * vanished server behind a path that still acknowledges packets, no cancel can reach it and
 * SQLCancel itself may wait for it: so the connection's own sockets are shut instead, which
 * makes the driver's read fail at once. The server ends the session when it next hears of it.
 */
class Watchdog {
 public:
  Watchdog() : thread_([this] { watch(); }) {}
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  /// The sockets the connect opened: the connection's own.
  void watchSockets(std::vector<OpenSocket> sockets);

  /// Gives the statement about to run that much of the program's running time; false, and
  /// nothing changed, while another call on the connection is already watched.
  bool arm(std::chrono::milliseconds budget);
  /// True when it had to shut the connection to end the statement.
  bool disarm();
  /// True once it has shut the connection, for the statements that fail after that.
  bool shut();

 private:
  // The time is counted in slices, each counting at most as long as it was meant to last: a
  // program stopped (Ctrl-Z, SIGSTOP) and continued has not waited for the server meanwhile.
  static constexpr auto kSlice = std::chrono::milliseconds(250);

  void watch();

  std::mutex mutex_;
  std::condition_variable wake_;
  bool armed_ = false;
  std::chrono::milliseconds left_{0};
  std::chrono::steady_clock::time_point counted_;
  std::vector<OpenSocket> sockets_;
  bool fired_ = false;
  bool shut_ = false;
  bool stop_ = false;
  std::thread thread_;
};

/// How long past the driver's own timeout the store waits before shutting the connection.
constexpr auto kTimeoutMargin = std::chrono::seconds(2);

/// Arms the connection's watchdog while a statement runs.
class Running {
 public:
  explicit Running(OdbcState& s);
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  /// Why the statement failed: the driver's words, or the store's when it shut the connection.
  Error failure(SQLHSTMT stmt) { return failure(stmt, nullptr); }

  /// The same for a statement that writes: *unanswered says whether the client gave up on it
  /// without the server's word, so that it may still have run.
  Error failure(SQLHSTMT stmt, bool* unanswered);

 private:
  OdbcState& s_;
  bool armed_ = false;
};

}  // namespace store::detail
