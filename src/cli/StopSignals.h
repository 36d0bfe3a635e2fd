// SIGINT and SIGTERM turned into a stop request that the transfer reads after each row.
#pragma once

struct termios;

namespace cli {

/**
 * Blocks SIGINT and SIGTERM in every thread and takes them on a thread of its own.
 *
 * Blocked signals stay blocked across exec, so the Access reader that the store starts is not
 * killed by the terminal's Ctrl-C under the row in hand; the program stops it itself. A second
 * signal ends the program at once, terminal restored.
 */
class StopSignals {
 public:
  /// Call first in main, before any thread or child exists.
  static void install();
  /// The signal received, or 0.
  static int received();
  /// A descriptor that becomes readable once a signal has arrived, for poll().
  static int wakeFd();
  /// While set, a second signal, SIGQUIT (Ctrl-\) or SIGHUP restores this terminal state
  /// before ending the program.
  static void guardTerminal(int fd, const termios* saved);
};

}  // namespace cli
