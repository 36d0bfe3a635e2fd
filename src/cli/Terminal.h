// The operator's terminal: each platform's half in a file of its own (TerminalPosix.cpp,
// TerminalWindows.cpp). A terminal is a C runtime descriptor on both.
#pragma once

#include <memory>
#include <string>

namespace cli::terminal {

/// The operator's terminal, read and written, or -1 when the program has none.
int open();
void close(int fd);
/// True when standard error shows on a terminal, where the progress line is drawn.
bool stderrIsTerminal();
/// True when standard output does.
bool stdoutIsTerminal();
/// Reads a line without its end. False at the end of input or once a stop signal has arrived,
/// so no prompt outlives Ctrl-C.
bool readLine(int fd, std::string* line);
/// Writes text in UTF-8 as the terminal shows it.
void write(int fd, const std::string& text);

/// What is typed on the terminal is not shown while this lives; shown again however the
/// program ends.
class EchoOff {
 public:
  explicit EchoOff(int fd);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  struct Saved;
  int fd_;
  std::unique_ptr<Saved> saved_;
};

}  // namespace cli::terminal
