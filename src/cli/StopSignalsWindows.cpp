// Ctrl-C, Ctrl-Break and the console's closing through a console control handler, which
// Windows runs on a thread of its own: the first asks for a stop, the second ends the program.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "StopSignals.h"
#include "platform/Platform.h"

namespace cli {

namespace {

std::atomic<int> signalReceived{0};

BOOL WINAPI onControl(DWORD event) {
  const int sig = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
  int expected = 0;
  if (signalReceived.compare_exchange_strong(expected, sig)) {
    // Windows ends the program once the handler of a closing console returns: it waits here
    // while the row in hand completes, as long as Windows allows.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
      Sleep(INFINITE);
    return TRUE;
  }
  // The second one: the operator does not want to wait for the row in hand. The console is
  // shared with the shell, so what the password prompt turned off is turned on again.
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode))
    SetConsoleMode(in, mode | ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT);
  platform::finishOutput();
  std::_Exit(128 + sig);
}

}  // namespace

void StopSignals::install() { SetConsoleCtrlHandler(onControl, TRUE); }

int StopSignals::received() { return signalReceived.load(); }

// A console read returns by itself at Ctrl-C: nothing to wait on beside it.
int StopSignals::wakeFd() { return -1; }

void StopSignals::guardTerminal(int, const termios*) {}

}  // namespace cli
