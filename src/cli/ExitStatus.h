#pragma once

// The command line's exit codes.

namespace cli {

/// The command line's exit codes, listed in the usage text.
enum ExitStatus {
  kExitCompleted = 0,      // import completed; inspect listed a table
  kExitStopped = 1,        // import stopped at a duplicate; inspect listed nothing
  kExitRefused = 2,        // refused by a check, not confirmed, or a bad command line
  kExitErrorReport = 3,    // the import ended in its error report
  kExitInterrupted = 130,  // stopped by SIGINT (Ctrl-C) after the row in hand
  kExitTerminated = 143,   // stopped by SIGTERM after the row in hand
};

/// Parse result that means "go on and run the command".
inline constexpr int kContinue = -1;

}  // namespace cli
