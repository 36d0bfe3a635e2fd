// The terminal on Windows: the console's own handles, read and written in UTF-16.
// clang-format off
#include <windows.h>
#include <io.h>
// clang-format on

#include "StopSignals.h"
#include "Terminal.h"
#include "platform/Platform.h"
#include "platform/WindowsText.h"

namespace cli::terminal {

namespace {

// The handle still belongs to the descriptor, so callers must not close it. A negative descriptor
// becomes the one invalid value they test for.
HANDLE handleOf(int fd) {
  return fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
}

// GetConsoleMode succeeds only on console handles, which tells a console from a redirected file or
// pipe.
bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

// Opened at the first call and kept for the life of the program; every later call shares the
// handle.
HANDLE consoleOutput() {
  static HANDLE out =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  return out;
}

}  // namespace

int open() {
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  // Both directions must be consoles, since a prompt needs to be shown as well as answered.
  if (!isConsole(in) || !isConsole(consoleOutput())) {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    return -1;
  }
  // On success the descriptor owns the handle and _close releases it; on failure it is still ours
  // to close.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(in), 0);
  if (fd < 0) CloseHandle(in);
  return fd;
}

void close(int fd) {
  if (fd >= 0) _close(fd);
}

bool stderrIsTerminal() { return isConsole(GetStdHandle(STD_ERROR_HANDLE)); }

bool stdoutIsTerminal() { return isConsole(GetStdHandle(STD_OUTPUT_HANDLE)); }

bool readLine(int fd, std::string* line) {
  line->clear();
  HANDLE h = handleOf(fd);
  bool any = false;
  // Standard input may be a pipe or file, for a password given that way, and is then read as plain
  // bytes.
  if (isConsole(h)) {
    std::wstring typed;
    for (;;) {
      if (StopSignals::received()) return false;
      wchar_t c;
      DWORD got = 0;
      // Ctrl-C ends the read with nothing read; the handler has set the stop by then.
      if (!ReadConsoleW(h, &c, 1, &got, nullptr) || got != 1) {
        if (StopSignals::received()) return false;
        break;
      }
      any = true;
      if (c == L'\n') break;
      // UTF-16 units are gathered first and converted together, because a character outside the
      // basic plane arrives as two units in separate reads.
      typed += c;
    }
    *line = platform::utf8(typed);
  } else {
    for (;;) {
      if (StopSignals::received()) return false;
      char c;
      DWORD got = 0;
      if (!ReadFile(h, &c, 1, &got, nullptr) || got != 1) break;
      any = true;
      if (c == '\n') break;
      *line += c;
    }
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return any;
}

void write(int fd, const std::string& text) {
  HANDLE h = handleOf(fd);
  DWORD done = 0;
  if (isConsole(h)) {
    if (platform::writeToConsole(text)) return;
    // A console shows UTF-16 as it is; UTF-8 bytes only under the right code page.
    std::wstring w = platform::utf16(text);
    // Goes to the output handle because the descriptor wraps CONIN$, the input side.
    WriteConsoleW(consoleOutput(), w.data(), static_cast<DWORD>(w.size()), &done, nullptr);
  } else if (h != INVALID_HANDLE_VALUE) {
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  }
}

struct EchoOff::Saved {
  DWORD mode;
};

EchoOff::EchoOff(int fd) : fd_(fd) {
  HANDLE h = handleOf(fd);
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return;
  saved_ = std::make_unique<Saved>(Saved{mode});
  // Only the echo bit is cleared; line input stays as it was, so Enter still ends the password.
  SetConsoleMode(h, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
}

// Does not run when a second Ctrl-C ends the program through _Exit; the control handler turns echo
// on itself.
EchoOff::~EchoOff() {
  if (saved_) SetConsoleMode(handleOf(fd_), saved_->mode);
}

}  // namespace cli::terminal
