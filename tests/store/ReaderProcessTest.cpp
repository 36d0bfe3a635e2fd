// The reader's process: what it is told when it may not read the file, what it inherits,
// and whose silence its deadline measures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "MdbWriter.h"
#include "TempDir.h"
#include "store/AccessBackend.h"
#include "store/Connection.h"
#include "store/ConnectionString.h"
#include "store/Error.h"

namespace store {
namespace {

class ReaderProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(support::makeMdbFromJson(
        R"({"tables": [{"name": "T", "columns": [{"name": "A", "type": "long"}, {"name": "B", "type": "text", "length": 255}],
          "generate": {"count": 20000, "row": ["{i}", ")" + std::string(200, 'x') + R"( linha {i}"]}}]})",
        dir_.file("a.mdb"), &err)) << err;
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
    EXPECT_EQ(refusedDescription(dir_.path(), "a.mdb"), "[HY000] Sem permissão para ler o ficheiro.");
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
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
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
    EXPECT_TRUE(entry.rfind("LC_", 0) == 0 || entry.rfind("LANG", 0) == 0 || entry.rfind("MDB", 0) == 0 ||
                entry.rfind("TZ=", 0) == 0);
  }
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

// A program stopped for longer than the deadline, again and again while it waits for rows,
// still reads every row: its own pause is not the reader's silence, alone or with the reader
// stopped too, as a job is stopped at the terminal.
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
    ::setpgid(0, 0);  // its reader joins its group, to be stopped with it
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
  ::setpgid(pid, pid);  // the child's own call may not have run yet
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
    const pid_t stopped = paused % 2 == 0 ? pid : -pid;
    ::kill(stopped, SIGSTOP);
    std::this_thread::sleep_for(kPause);
    waitsBefore = schedulerState(pid).waits;
    ::kill(stopped, SIGCONT);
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
    EXPECT_NE(e.Description().find("o leitor não respondeu a tempo."), std::string::npos) << e.Description();
  }
  double silence = std::chrono::duration<double>(std::chrono::steady_clock::now() - lastAnswer).count();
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
    EXPECT_THROW({ while (first->next(row)) {} }, Error);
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
