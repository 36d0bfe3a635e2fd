// The Access reader's child process: started, asked within a deadline, ended and reaped.
#include "ReaderProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "../Error.h"
#include "ReaderPath.h"
#include "ReaderProtocol.h"

extern char** environ;

namespace store::detail {

namespace {

namespace rp = reader;

constexpr rlim_t kMemoryLimit = 1024UL * 1024 * 1024;
// The deadline is counted in slices: a slice the program spent stopped counts only as long as
// it was meant to last, so a paused program never blames the reader.
constexpr int kSliceMs = 100;
constexpr int kAnswerPipeBytes = 1 << 20;

// What libmdb may read from the environment: locale and its own settings. Nothing else
// reaches the reader, the password least of all.
bool keptForReader(const char* entry) {
  static const char* const kPrefixes[] = {"LANG=", "LANGUAGE=", "LC_", "MDB", "TZ="};
  for (const char* p : kPrefixes)
    if (std::strncmp(entry, p, std::strlen(p)) == 0) return true;
  return false;
}

[[noreturn]] void failWith(int err) { throwSystemError(err); }

// Closes every descriptor from first up, whatever the program had open: a driver's socket
// opened without close-on-exec must not outlive the connection in the reader. Only
// async-signal-safe calls: it runs between fork and exec.
void closeFrom(int first, int openMax) noexcept {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0) == 0) return;
#endif
  for (int fd = first; fd < openMax; ++fd) ::close(fd);
}

// Back to the dispositions and mask a freshly started program has: an ignored or blocked
// signal of the program's (its stop signals are blocked for their thread) is not the reader's.
void resetSignals() noexcept {
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  ::sigemptyset(&standard.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &standard, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// A process's scheduler state and the processor time it has used, from /proc/PID/stat.
struct ProcessSample {
  char state = '?';
  long long cpuTicks = -1;
};

ProcessSample sample(pid_t pid) {
  ProcessSample s;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return s;
  char buf[1024];
  ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return s;
  buf[n] = '\0';
  // The name in parentheses may hold anything; the fields that follow it do not.
  const char* p = std::strrchr(buf, ')');
  if (!p) return s;
  long long utime = 0, stime = 0;
  if (std::sscanf(p + 2, "%c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &s.state, &utime,
                  &stime) == 3)
    s.cpuTicks = utime + stime;
  return s;
}

UniqueFd makePipe(UniqueFd* writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) failWith(errno);
  writeEnd->reset(fds[1]);
  return UniqueFd(fds[0]);
}

}  // namespace

ReaderProcess::ReaderProcess(ReaderProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      command_(std::move(other.command_)),
      answer_(std::move(other.answer_)),
      output_(std::move(other.output_)),
      deadlineMs_(other.deadlineMs_),
      slowFileMs_(other.slowFileMs_),
      cpuAtSilence_(other.cpuAtSilence_),
      busy_(std::exchange(other.busy_, false)) {}

ReaderProcess& ReaderProcess::operator=(ReaderProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    command_ = std::move(other.command_);
    answer_ = std::move(other.answer_);
    output_ = std::move(other.output_);
    deadlineMs_ = other.deadlineMs_;
    slowFileMs_ = other.slowFileMs_;
    cpuAtSilence_ = other.cpuAtSilence_;
    busy_ = std::exchange(other.busy_, false);
  }
  return *this;
}

ReaderProcess::~ReaderProcess() { stop(); }

ReaderProcess ReaderProcess::start(int deadlineMs, int slowFileMs) {
  std::string path = readerPath();
  if (path.empty() || ::access(path.c_str(), X_OK) != 0) throwReaderMissing();

  // Each pipe is owned as soon as it exists, so a failure further on frees the earlier ones.
  UniqueFd commandWrite, answerWrite, outputWrite;
  UniqueFd commandRead = makePipe(&commandWrite);
  UniqueFd answerRead = makePipe(&answerWrite);
  UniqueFd outputRead = makePipe(&outputWrite);

  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e)
    if (keptForReader(*e)) env.push_back(*e);
  env.push_back(nullptr);
  char* const argv[] = {const_cast<char*>(kReaderName), nullptr};
  struct rlimit files = {};
  const int openMax = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < INT_MAX
                          ? static_cast<int>(files.rlim_cur)
                          : 65536;

  pid_t pid = ::fork();
  if (pid < 0) failWith(errno);
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    // Moved out of the way first: a pipe may already sit on fd 3 or 4, with close-on-exec set.
    int c = ::fcntl(commandRead.get(), F_DUPFD, 10);
    int a = ::fcntl(answerWrite.get(), F_DUPFD, 10);
    int o = ::fcntl(outputWrite.get(), F_DUPFD, 10);
    ::dup2(c, rp::kCommandFd);
    ::dup2(a, rp::kAnswerFd);
    ::dup2(o, 1);
    ::dup2(o, 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    // A group of its own, before its signals are reset: the terminal's Ctrl-C is the
    // program's to act on, and the reader ends when the program closes its command pipe.
    ::setpgid(0, 0);
    closeFrom(rp::kAnswerFd + 1, openMax);
    resetSignals();
    struct rlimit mem = {kMemoryLimit, kMemoryLimit};
    ::setrlimit(RLIMIT_AS, &mem);
    struct rlimit core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &core);
    ::execve(path.c_str(), argv, env.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // the child's own call may not have run yet
  ReaderProcess p;
  p.pid_ = pid;
  p.command_ = std::move(commandWrite);
  p.answer_ = std::move(answerRead);
  p.output_ = std::move(outputRead);
  p.deadlineMs_ = deadlineMs;
  p.slowFileMs_ = std::max(slowFileMs, deadlineMs);
  ::fcntl(p.output_.get(), F_SETFL, O_NONBLOCK);
  // Room for the rows the reader sends ahead; the system's default is kept if it refuses.
  ::fcntl(p.answer_.get(), F_SETPIPE_SZ, kAnswerPipeBytes);
  return p;
}

void ReaderProcess::send(char kind, const std::string& payload) {
  if (pid_ <= 0) throwReaderEnded();
  std::string frame(1, kind);
  rp::putU32(frame, static_cast<uint32_t>(payload.size()));
  frame += payload;
  busy_ = true;
  if (!writeAll(frame)) die("o leitor terminou.");
}

char ReaderProcess::receive(std::string* answer, bool more) {
  if (pid_ <= 0) throwReaderEnded();
  busy_ = true;
  char header[5];
  readExact(header, 5);
  uint32_t len;
  std::memcpy(&len, header + 1, 4);
  if (len > rp::kMaxFrame) die("resposta inválida do leitor.");
  answer->assign(len, '\0');
  if (len) readExact(answer->data(), len);
  busy_ = more;
  return header[0];
}

void ReaderProcess::stop() noexcept {
  command_.reset();
  answer_.reset();
  output_.reset();
  if (pid_ > 0) {
    // An idle reader ends at the end of its command pipe; one still working may be stuck.
    if (busy_) ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  busy_ = false;
}

void ReaderProcess::die(const std::string& why) {
  std::string reason = why;
  if (pid_ > 0) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    } else if (done == pid_ && WIFSIGNALED(status)) {
      reason = "o leitor falhou (sinal " + std::to_string(WTERMSIG(status)) + ").";
    }
    pid_ = -1;
  }
  stop();
  throwUnreadable(reason);
}

bool ReaderProcess::writeAll(const std::string& s) {
  const char* p = s.data();
  size_t n = s.size();
  while (n > 0) {
    ssize_t w = ::write(command_.get(), p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void ReaderProcess::drainOutput() {
  char buf[4096];
  // Read for nobody: the reader's own warnings must never reach the program's output.
  while (::read(output_.get(), buf, sizeof buf) > 0) {
  }
}

// A reader silent past its deadline that has used next to no processor time since halfway
// through it, and is not stopped, is waiting on the file system (a network share that
// stalls, sleeping in the kernel), not running away.
bool ReaderProcess::waitingOnItsFile(long waitedMs) const {
  ProcessSample now = sample(pid_);
  // Running now and then is fine (a sleeping wait wakes to look again); stopped is not waiting.
  if (now.cpuTicks < 0 || cpuAtSilence_ < 0 || now.state == 'T' || now.state == 't' ||
      now.state == 'Z')
    return false;
  const long usedMs =
      static_cast<long>((now.cpuTicks - cpuAtSilence_) * 1000 / ::sysconf(_SC_CLK_TCK));
  return usedMs * 10 <= waitedMs - deadlineMs_ / 2;
}

void ReaderProcess::readExact(char* p, size_t n) {
  using Clock = std::chrono::steady_clock;
  long waitedMs = 0;
  cpuAtSilence_ = -1;
  while (n > 0) {
    if (waitedMs >= deadlineMs_) {
      if (!waitingOnItsFile(waitedMs)) die("o leitor não respondeu a tempo.");
      if (waitedMs >= slowFileMs_) die(slowFileText(slowFileMs_ / 1000));
    }
    const long limit = waitedMs >= deadlineMs_ ? slowFileMs_ : deadlineMs_;
    int slice = static_cast<int>(std::min<long>(kSliceMs, limit - waitedMs));
    struct pollfd fds[2] = {{answer_.get(), POLLIN, 0}, {output_.get(), POLLIN, 0}};
    auto before = Clock::now();
    int r = ::poll(fds, output_ ? 2 : 1, slice);
    long took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
    waitedMs += std::min<long>(took, slice);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) die(std::strerror(errno));
    // Sampled halfway through a silence, not at every answer: the rows' path stays as cheap,
    // and the reader's own start is behind it.
    if (r == 0 && cpuAtSilence_ < 0 && waitedMs >= deadlineMs_ / 2)
      cpuAtSilence_ = sample(pid_).cpuTicks;
    if (r == 0) continue;
    if (output_ && (fds[1].revents & POLLIN)) drainOutput();
    if (output_ && (fds[1].revents & (POLLHUP | POLLERR))) {
      drainOutput();
      output_.reset();
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t got = ::read(answer_.get(), p, n);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) die("o leitor terminou.");
      p += got;
      n -= static_cast<size_t>(got);
      // An answer on its way restarts the count: the deadline measures the reader's silence.
      waitedMs = 0;
      cpuAtSilence_ = -1;
    }
  }
}

}  // namespace store::detail
