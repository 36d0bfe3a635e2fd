// The terminal on Linux: /dev/tty, poll and termios.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "StopSignals.h"
#include "Terminal.h"

namespace cli::terminal {

int open() { return ::open("/dev/tty", O_RDWR | O_CLOEXEC); }

void close(int fd) {
  if (fd >= 0) ::close(fd);
}

bool stderrIsTerminal() { return ::isatty(2); }

bool stdoutIsTerminal() { return ::isatty(1); }

// False only when nothing was read: "\n" gives true with an empty line, and "ab" cut off by the
// end of input gives true with "ab".
bool readLine(int fd, std::string* line) {
  line->clear();
  bool any = false;
  for (;;) {
    // The wake byte is never drained, so a signal landing between the check below and poll still
    // wakes this read, and later ones.
    pollfd fds[2] = {{fd, POLLIN, 0}, {StopSignals::wakeFd(), POLLIN, 0}};
    if (StopSignals::received()) return false;
    int n = ::poll(fds, StopSignals::wakeFd() >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[1].revents & POLLIN)) return false;
    char c;
    // One byte at a time, so whatever follows the newline stays unread in the descriptor for the
    // next reader.
    ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) break;
    any = true;
    if (c == '\n') break;
    *line += c;
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return any;
}

void write(int fd, const std::string& text) { (void)!::write(fd, text.data(), text.size()); }

struct EchoOff::Saved {
  termios state;
};

EchoOff::EchoOff(int fd) : fd_(fd) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return;
  saved_ = std::make_unique<Saved>(Saved{saved});
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Guarded before echo goes off, and released only after it is back, so no ending signal finds it
  // off unguarded.
  StopSignals::guardTerminal(fd, &saved_->state);
  ::tcsetattr(fd, TCSAFLUSH, &quiet);
}

EchoOff::~EchoOff() {
  if (!saved_) return;
  ::tcsetattr(fd_, TCSAFLUSH, &saved_->state);
  StopSignals::guardTerminal(fd_, nullptr);
}

}  // namespace cli::terminal
