// The reader's process: what it is told when it may not read the file, what it inherits (no
// descriptor, signal setting or process group of the program's), and whose silence its
// deadline measures.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "MdbWriter.h"
#include "TempDir.h"
#include "TestDatabase.h"
#include "store/Connection.h"
#include "store/ConnectionString.h"
#include "store/Error.h"
#include "store/access/AccessBackend.h"

namespace store {
namespace {

class ReaderProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(support::makeMdbFromJson(
        R"({"tables": [{"name": "T", "columns": [{"name": "A", "type": "long"}, {"name": "B", "type": "text", "length": 255}],
          "generate": {"count": 20000, "row": ["{i}", ")" +
            std::string(200, 'x') + R"( linha {i}"]}}]})",
        dir_.file("a.mdb"), &err))
        << err;
  }
  support::TempDir dir_;
};

// The description an open of the file gives, as seen by a process that may not read it.
std::string refusedDescription(const std::string& folder, const std::string& file) {
  try {
    Connection c;
    c.Open(sourceConnectionString(folder, file));
    return "aberto";
  } catch (const Error& e) {
    return e.Description();
  }
}

TEST_F(ReaderProcessTest, AFileItMayNotReadIsSaidSoNotCalledInvalid) {
  ASSERT_EQ(::chmod(dir_.file("a.mdb").c_str(), 0), 0);
  if (::geteuid() != 0) {
    EXPECT_EQ(refusedDescription(dir_.path(), "a.mdb"),
              "[HY000] Sem permissão para ler o ficheiro.");
    return;
  }
  // Root reads any file: the case is made in a child that drops to an unprivileged user.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(out[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    std::string d = refusedDescription(dir_.path(), "a.mdb");
    if (::write(out[1], d.data(), d.size()) < 0) ::_exit(4);
    ::_exit(0);
  }
  ::close(out[1]);
  std::string seen;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    seen.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(seen, "[HY000] Sem permissão para ler o ficheiro.");
}

TEST_F(ReaderProcessTest, TheReaderInheritsNoPassword) {
  ::setenv("IMPORTA_PASSWORD", "segredo-do-teste", 1);
  ::setenv("LC_ALL", "C.UTF-8", 1);
  detail::AccessBackend source;
  source.open(dir_.file("a.mdb"));
  ASSERT_GT(source.readerPid(), 0);
  std::ifstream in("/proc/" + std::to_string(source.readerPid()) + "/environ", std::ios::binary);
  std::string env((std::istreambuf_iterator<char>(in)), {});
  ::unsetenv("IMPORTA_PASSWORD");
  EXPECT_EQ(env.find("segredo-do-teste"), std::string::npos);
  EXPECT_EQ(env.find("IMPORTA_"), std::string::npos);
  EXPECT_NE(env.find("LC_ALL=C.UTF-8"), std::string::npos) << "libmdb still gets the locale";
  for (size_t from = 0, end; from < env.size(); from = end + 1) {
    end = env.find('\0', from);
    std::string entry = env.substr(from, end - from);
    SCOPED_TRACE(entry);
    EXPECT_TRUE(entry.rfind("LC_", 0) == 0 || entry.rfind("LANG", 0) == 0 ||
                entry.rfind("MDB", 0) == 0 || entry.rfind("TZ=", 0) == 0);
  }
}

// What each descriptor of a process leads to: "socket:[123]", "pipe:[45]", a path.
std::map<int, std::string> openDescriptors(pid_t pid) {
  std::map<int, std::string> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[PATH_MAX];
    ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    out[std::atoi(e->d_name)] = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
  }
  ::closedir(d);
  return out;
}

// A target connection's socket (FreeTDS opens it without close-on-exec) and a descriptor the
// program opened without close-on-exec stay with the program: the reader holds its pipes,
// /dev/null and the file it reads, nothing else.
TEST_F(ReaderProcessTest, TheReaderHoldsNoDescriptorOfTheProgram) {
  if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
  support::TestDatabase db;
  Connection target;
  target.Open(support::targetStringFor(db.name()), "", support::TestServer::password());
  int sockets = 0;
  for (const auto& [fd, what] : openDescriptors(::getpid()))
    sockets += what.rfind("socket:", 0) == 0;
  ASSERT_GT(sockets, 0) << "the connections' sockets";
  int inheritable = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(inheritable, 0);

  detail::AccessBackend source;
  source.open(dir_.file("a.mdb"));
  char file[PATH_MAX];
  ASSERT_NE(::realpath(dir_.file("a.mdb").c_str(), file), nullptr);
  auto held = openDescriptors(source.readerPid());
  ::close(inheritable);
  EXPECT_EQ(held[0], "/dev/null");
  for (int fd : {1, 2, 3, 4}) {
    EXPECT_EQ(held[fd].rfind("pipe:", 0), 0u) << fd << ": " << held[fd];
  }
  for (const auto& [fd, what] : held) {
    SCOPED_TRACE(fd);
    if (fd > 4) {
      EXPECT_EQ(what, file);
    }
  }
}

volatile sig_atomic_t interrupted = 0;
void noteInterrupt(int) { interrupted = 1; }

// A field of /proc/<pid>/status, such as SigBlk.
std::string statusField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ":", 0) == 0)
      return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  return {};
}

// The reader starts as a new program does, whatever the program blocked or ignored, and in a
// process group of its own: a terminal's Ctrl-C to the program's group is the program's to act
// on, and the reader goes on answering.
TEST_F(ReaderProcessTest, TheReaderKeepsNoSignalSettingOfTheProgramAndMissesItsCtrlC) {
  int ready[2], go[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    ::close(go[1]);
    ::setpgid(0, 0);  // a program started at a terminal leads its own group
    struct sigaction onInterrupt = {};
    onInterrupt.sa_handler = noteInterrupt;
    ::sigemptyset(&onInterrupt.sa_mask);
    ::sigaction(SIGINT, &onInterrupt, nullptr);
    ::signal(SIGHUP, SIG_IGN);
    sigset_t term;
    ::sigemptyset(&term);
    ::sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &term, nullptr);
    try {
      detail::AccessBackend source;
      source.open(dir_.file("a.mdb"));
      pid_t reader = source.readerPid();
      if (::write(ready[1], &reader, sizeof reader) != sizeof reader) ::_exit(4);
      char c;
      while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
      }
      if (!interrupted) ::_exit(3);
      auto cursor = source.query("select A from T");
      std::vector<Value> row;
      int rows = 0;
      while (cursor->next(row)) ++rows;
      ::_exit(rows == 20000 ? 0 : 2);
    } catch (...) {
      ::_exit(1);
    }
  }
  ::setpgid(pid, pid);
  ::close(ready[1]);
  ::close(go[0]);
  pid_t reader = -1;
  const bool started = ::read(ready[0], &reader, sizeof reader) == sizeof reader;
  ::close(ready[0]);
  std::string blocked, ignored;
  pid_t readerGroup = -1;
  if (started) {
    blocked = statusField(reader, "SigBlk");
    ignored = statusField(reader, "SigIgn");
    readerGroup = ::getpgid(reader);
    ::kill(-pid, SIGINT);
  }
  (void)!::write(go[1], "g", 1);
  ::close(go[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(started);
  EXPECT_EQ(blocked, "0000000000000000");
  char pipeOnly[17];
  std::snprintf(pipeOnly, sizeof pipeOnly, "%016llx", 1ULL << (SIGPIPE - 1));
  EXPECT_EQ(ignored, pipeOnly) << "only what the reader's own main() ignores";
  EXPECT_EQ(readerGroup, reader);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the reader failed, 2: rows missing, 3: no Ctrl-C seen";
}

// A process's scheduler state ('S' while it waits, 'T' stopped, 'Z' ended) and how often it
// has given up the processor to wait.
struct SchedulerState {
  char state = '?';
  long waits = -1;
};

SchedulerState schedulerState(pid_t pid) {
  SchedulerState s;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("State:", 0) == 0 && line.size() > 7)
      s.state = line[line.find_first_not_of(" \t", 6)];
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.waits = std::stol(line.substr(24));
  }
  return s;
}

// The reader a single-threaded program started, or -1.
pid_t readerOf(pid_t program) {
  const std::string p = std::to_string(program);
  std::ifstream in("/proc/" + p + "/task/" + p + "/children");
  pid_t child = -1;
  return in >> child ? child : -1;
}

// A program stopped for longer than the deadline, again and again while it waits for rows,
// still reads every row: its own pause is not the reader's silence, alone or with the reader
// stopped too.
TEST_F(ReaderProcessTest, APausedProgramIsNotASilentReader) {
  // Room for a reader slowed by a loaded machine; each pause is longer still.
  constexpr int kDeadlineMs = 1000;
  constexpr auto kPause = std::chrono::milliseconds(1200);
  constexpr int kPauses = 4;
  int done[2];
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(done[1]);
    try {
      detail::AccessBackend source;
      source.open(dir_.file("a.mdb"), kDeadlineMs);
      for (;;) {
        auto cursor = source.query("select * from T");
        std::vector<Value> row;
        int rows = 0;
        while (cursor->next(row)) ++rows;
        if (rows != 20000) ::_exit(2);
        struct pollfd end = {done[0], POLLIN, 0};
        if (::poll(&end, 1, 0) > 0) ::_exit(0);
      }
    } catch (...) {
      ::_exit(1);
    }
  }
  ::close(done[0]);
  // Each pause starts while the program waits for the reader, once it has waited again since
  // the last one: it has read rows in between.
  long waitsBefore = -1;
  int paused = 0;
  for (auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       paused < kPauses && std::chrono::steady_clock::now() < giveUp;) {
    SchedulerState s = schedulerState(pid);
    if (s.state == 'Z' || s.waits < 0) break;
    if (s.state != 'S' || s.waits <= waitsBefore) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    const pid_t reader = paused % 2 == 0 ? -1 : readerOf(pid);
    ::kill(pid, SIGSTOP);
    if (reader > 0) ::kill(reader, SIGSTOP);
    std::this_thread::sleep_for(kPause);
    waitsBefore = schedulerState(pid).waits;
    if (reader > 0) ::kill(reader, SIGCONT);
    ::kill(pid, SIGCONT);
    ++paused;
  }
  ::close(done[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: an error, 2: rows missing";
  EXPECT_EQ(paused, kPauses) << "pauses that found the program waiting for the reader";
}

// A reader that falls silent mid-stream is ended at its deadline, counted from its last answer:
// the rows it sent ahead still arrive, then the read fails with the reader gone.
TEST_F(ReaderProcessTest, ASilentReaderIsEndedAtItsDeadline) {
  constexpr double kDeadline = detail::AccessBackend::kDeadlineMs / 1000.0;
  detail::AccessBackend source;
  source.open(dir_.file("a.mdb"));
  const pid_t reader = source.readerPid();
  auto rows = source.query("select * from T");
  std::vector<Value> row;
  ASSERT_TRUE(rows->next(row));
  ASSERT_EQ(::kill(reader, SIGSTOP), 0);
  auto lastAnswer = std::chrono::steady_clock::now();
  int read = 1;
  try {
    while (rows->next(row)) {
      ++read;
      lastAnswer = std::chrono::steady_clock::now();
    }
    ADD_FAILURE() << "the rows ended with the reader stopped";
  } catch (const Error& e) {
    EXPECT_NE(e.Description().find("o leitor não respondeu a tempo."), std::string::npos)
        << e.Description();
  }
  double silence =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - lastAnswer).count();
  EXPECT_LT(read, 20000);
  EXPECT_GE(silence, kDeadline - 0.1);
  EXPECT_LT(silence, kDeadline + 3.0) << "the deadline, and room for a busy machine";
  RecordProperty("seconds_of_silence", std::to_string(silence));
  EXPECT_NE(schedulerState(reader).state, 'T') << "the stopped reader was ended";
}

// The reader sends a query's rows ahead; a new query while they stream ends that stream on the
// same reader and reads its own rows whole.
TEST_F(ReaderProcessTest, ANewQueryEndsTheRowsStillStreaming) {
  detail::AccessBackend source;
  source.open(dir_.file("a.mdb"));
  const pid_t reader = source.readerPid();
  std::vector<Value> row;
  for (int readFirst : {0, 1, 600, 5000}) {
    SCOPED_TRACE(readFirst);
    auto first = source.query("select * from T");
    for (int i = 0; i < readFirst; ++i) ASSERT_TRUE(first->next(row));
    // The reader has sent what the pipe holds once it sleeps: the pipe is full, or the rows ended.
    for (auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         schedulerState(reader).state != 'S';) {
      ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the reader never waited";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto second = source.query("select A from T");
    int rows = 0;
    while (second->next(row)) {
      ASSERT_EQ(row.at(0), Value(int32_t{++rows}));
    }
    EXPECT_EQ(rows, 20000);
    // What it had already received aside, the old row set ends in an error, never in more rows.
    EXPECT_THROW(
        {
          while (first->next(row)) {
          }
        },
        Error);
  }
  EXPECT_EQ(source.readerPid(), reader);
}

// A file whose open waits in the file system, as a network share's does while the server
// breaks another client's oplock: here a lease the test holds, which the kernel makes the
// reader wait for, sleeping, without processor time.
class HeldLease {
 public:
  explicit HeldLease(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    ok_ = fd_ >= 0 && ::fcntl(fd_, F_SETOWN, ::getpid()) == 0 && ::fcntl(fd_, F_SETSIG, 0) == 0 &&
          ::fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
  }
  ~HeldLease() { release(); }
  bool ok() const { return ok_; }
  void release() {
    if (fd_ < 0) return;
    ::fcntl(fd_, F_SETLEASE, F_UNLCK);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool ok_ = false;
};

// Until someone's open waits for the lease: the kernel tells the holder with SIGIO.
bool leaseWanted(std::chrono::seconds within) {
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  timespec limit{within.count(), 0};
  return ::sigtimedwait(&io, nullptr, &limit) == SIGIO;
}

// The deadline is for a reader that runs away; one waiting on its file is waited for as long as
// a statement is, then given up on in words that name the file's slowness. A reader stopped
// (not waiting on anything) is still ended at the deadline.
TEST_F(ReaderProcessTest, AReaderWaitingOnItsFileIsGivenLongerThanTheDeadline) {
  constexpr int kDeadlineMs = 1000, kSlowFileMs = 4000;
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &io, nullptr),
            0);  // taken by sigtimedwait, never delivered
  const std::string file = dir_.file("a.mdb");
  {
    SCOPED_TRACE("its file answers after longer than the deadline");
    HeldLease lease(file);
    ASSERT_TRUE(lease.ok()) << std::strerror(errno);
    std::thread letGo([&] {
      if (leaseWanted(std::chrono::seconds(20)))
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * kDeadlineMs));
      lease.release();
    });
    try {
      detail::AccessBackend source;
      source.open(file, kDeadlineMs, kSlowFileMs);
      auto cursor = source.query("select * from T");
      std::vector<Value> row;
      int rows = 0;
      while (cursor->next(row)) ++rows;
      EXPECT_EQ(rows, 20000);
    } catch (const Error& e) {
      ADD_FAILURE() << e.Description();
    }
    letGo.join();
  }
  {
    SCOPED_TRACE("its file does not answer");
    HeldLease lease(file);
    ASSERT_TRUE(lease.ok()) << std::strerror(errno);
    auto start = std::chrono::steady_clock::now();
    try {
      detail::AccessBackend source;
      source.open(file, kDeadlineMs, kSlowFileMs);
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.Description(), kUnreadableText + slowFileText(kSlowFileMs / 1000));
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, kSlowFileMs / 1000.0 - 0.2);
    EXPECT_LT(seconds, kSlowFileMs / 1000.0 + 3) << "the limit, and room for a busy machine";
    leaseWanted(std::chrono::seconds(0));
  }
  {
    SCOPED_TRACE("a stopped reader");
    detail::AccessBackend source;
    source.open(file, kDeadlineMs, kSlowFileMs);
    auto cursor = source.query("select * from T");
    std::vector<Value> row;
    ASSERT_TRUE(cursor->next(row));
    ::kill(source.readerPid(), SIGSTOP);
    auto start = std::chrono::steady_clock::now();
    try {
      while (cursor->next(row)) {
      }
      ADD_FAILURE() << "a stopped reader sent every row";
    } catch (const Error& e) {
      EXPECT_EQ(e.Description(), std::string(kUnreadableText) + "o leitor não respondeu a tempo.");
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, kSlowFileMs / 1000.0) << "ended at its deadline, not given the file's time";
  }
}

}  // namespace
}  // namespace store
