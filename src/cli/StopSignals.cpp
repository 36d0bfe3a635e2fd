// A thread that takes the stop signals: the first asks for a stop, the second ends the program.
#include "StopSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace cli {

namespace {

std::atomic<int> signalReceived{0};
int wakePipe[2] = {-1, -1};
std::atomic<int> guardedFd{-1};
termios guardedState{};
// Signals whose default action ends the program, taken while the terminal is guarded.
constexpr int kEndingSignals[] = {SIGQUIT, SIGHUP};
struct sigaction endingBefore[2];

// The terminal first, then the signal's own default action, so the shell still sees it.
void restoreThenEnd(int sig) {
  int fd = guardedFd.load();
  if (fd >= 0) ::tcsetattr(fd, TCSAFLUSH, &guardedState);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void* waitForSignals(void*) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    int expected = 0;
    if (signalReceived.compare_exchange_strong(expected, sig)) {
      (void)!::write(wakePipe[1], "s", 1);
      continue;
    }
    // The second one: the operator does not want to wait for the row in hand.
    int fd = guardedFd.load();
    if (fd >= 0) ::tcsetattr(fd, TCSAFLUSH, &guardedState);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(128 + sig);
  }
  return nullptr;
}

}  // namespace

void StopSignals::install() {
  if (::pipe2(wakePipe, O_CLOEXEC) != 0) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  pthread_t thread;
  if (::pthread_create(&thread, nullptr, waitForSignals, nullptr) == 0) ::pthread_detach(thread);
}

int StopSignals::received() { return signalReceived.load(); }

int StopSignals::wakeFd() { return wakePipe[0]; }

void StopSignals::guardTerminal(int fd, const termios* saved) {
  if (saved) guardedState = *saved;
  guardedFd.store(saved ? fd : -1);
  for (size_t i = 0; i < 2; ++i) {
    if (saved) {
      struct sigaction take {};
      take.sa_handler = restoreThenEnd;
      sigemptyset(&take.sa_mask);
      ::sigaction(kEndingSignals[i], &take, &endingBefore[i]);
    } else {
      ::sigaction(kEndingSignals[i], &endingBefore[i], nullptr);
    }
  }
}

}  // namespace cli
