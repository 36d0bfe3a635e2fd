// Statements the store gives up on, and those it must not: a reply that stops half-way, a
// program paused mid-statement, an insert left to a stalled server, a lock a stalled run holds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "TestDatabase.h"
#include "store/Command.h"
#include "store/Connection.h"
#include "store/ConnectionString.h"
#include "store/Error.h"
#include "store/Recordset.h"

namespace store {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kTimedOut = "[HYT00] Tempo limite da instrução expirado";

// A process's scheduler state: 'S' waiting, 'T' stopped, 'Z' ended.
char processState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  size_t close = all.rfind(')');
  return close == std::string::npos || close + 2 >= all.size() ? '?' : all[close + 2];
}

// The system call a thread is blocked in, or -1.
long currentSyscall(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return in >> number ? number : -1;
}

bool inPoll(pid_t pid) {
  long n = currentSyscall(pid);
#ifdef SYS_poll
  if (n == SYS_poll) return true;
#endif
  return n == SYS_ppoll;
}

// Waits for a condition the test cannot be told of otherwise; false after 20 s.
template <typename Condition>
bool waitFor(Condition condition) {
  for (auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

// Bytes waiting to be read on the connections to that port: a reply that has arrived.
long unreadToPort(int port) {
  long total = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      if (remote.size() < 4 || std::stoi(remote.substr(remote.size() - 4), nullptr, 16) != port)
        continue;
      total += std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
  }
  return total;
}

class StalledServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
    db_ = std::make_unique<support::TestDatabase>();
    db_->execute(
        "CREATE TABLE MovCliente (Tipo varchar(10), Numero integer, Ano integer, Cliente "
        "varchar(60))");
  }

  // A path to the target that the test can stop as a stalled server or network is stopped.
  void startProxy() {
    port_ = support::freePort();
    const std::string server = support::TestServer::dataSource();
    proxy_ = std::make_unique<support::ChildProcess>(
        IMPORTA_PROXY,
        std::vector<std::string>{std::to_string(port_), server.substr(server.find(',') + 1), "0"});
  }
  pid_t proxyPid() { return proxy_->pid(); }

  void openThroughProxy(Connection& c) {
    c.ConnectionTimeout(5);
    ASSERT_TRUE(support::waitForListener(port_)) << "the proxy did not start";
    c.Open(targetConnectionString(support::TestServer::login(), db_->name(),
                                  "127.0.0.1," + std::to_string(port_)),
           "", support::TestServer::password());
  }

  long long count() { return std::stoll(db_->scalar("select count(*) from movcliente").toText()); }

  std::unique_ptr<support::TestDatabase> db_;
  std::unique_ptr<support::ChildProcess> proxy_;
  int port_ = 0;
};

void insertRow(Connection& c, int32_t numero) {
  Command lookup(c, "select * from MovCliente where Tipo = ? and Numero = ? and Ano = ?");
  Recordset r;
  r.Open(lookup, {Value("FT"), Value(numero), Value(int32_t{2024})}, adOpenDynamic,
         adLockOptimistic);
  r.AddNew();
  r.Fields().Item("Tipo").Value(Value("FT"));
  r.Fields().Item("Numero").Value(Value(numero));
  r.Fields().Item("Ano").Value(Value(int32_t{2024}));
  r.Update();
  r.Close();
}

// FreeTDS returns from execute once a result's first row is in and reads the others at fetch:
// a server that stops after that row is given up on within the timeout, in the store's words,
// as at execute.
TEST_F(StalledServer, AReplyThatStopsHalfWayEndsWithinTheTimeout) {
  if (support::TestServer::target() != support::Target::SqlServer)
    GTEST_SKIP() << "FreeTDS reads rows at fetch";
  db_->execute(
      "INSERT INTO MovCliente (Tipo, Numero, Ano) VALUES ('FT', 1, 2024), ('FT', 2, 2024)");
  struct Case {
    const char* name;
    void (*open)(Recordset& r, Connection& c, Command& lookup);
  } cases[] = {
      {"a one-off query",
       [](Recordset& r, Connection& c, Command&) {
         r.Open("select * from MovCliente", c, adOpenUnspecified, adLockUnspecified, -1);
       }},
      {"a prepared lookup",
       [](Recordset& r, Connection&, Command& lookup) {
         r.Open(lookup, {Value("FT")}, adOpenDynamic, adLockOptimistic);
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Connection c;
    c.ConnectionTimeout(5);
    c.Open(support::targetStringFor(db_->name()), "", support::TestServer::password());
    c.CommandTimeout(2);
    Command lookup(c, "select * from MovCliente where Tipo = ?");
    c.Execute("SET STANDIN_STALL_NEXT_REPLY ON");
    auto start = Clock::now();
    try {
      Recordset r;
      k.open(r, c, lookup);
      while (!r.EOF_()) r.MoveNext();
      ADD_FAILURE() << "the stalled reply ended";
    } catch (const Error& e) {
      EXPECT_EQ(e.Description().rfind(kTimedOut, 0), 0u) << e.Description();
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LT(seconds, 2 + 2 + 3.0)
        << "the timeout, the store's margin, and room for a busy machine";
    RecordProperty(std::string("seconds_to_give_up, ") + k.name, std::to_string(seconds));
  }
}

// A program stopped mid-statement for longer than the timeout and its margin, and continued,
// has not waited for the server: the statement's answer came meanwhile and is read, the
// connection stays up. Each pause starts once the request is out and ends once the answer is in.
TEST_F(StalledServer, APausedProgramIsNotTakenForASilentServer) {
  startProxy();
  int go[2], done[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  constexpr int kTimeout = 1;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(go[1]);
    ::close(done[0]);
    char result = 'e';
    try {
      Connection c;
      openThroughProxy(c);
      c.CommandTimeout(kTimeout);
      Command lookup(c, "select * from MovCliente where Tipo = ? and Numero = ? and Ano = ?");
      Recordset r;
      (void)!::write(done[1], "r", 1);
      for (char order; ::read(go[0], &order, 1) == 1 && order == 'g';) {
        r.Open(lookup, {Value("FT"), Value(int32_t{1}), Value(int32_t{2024})}, adOpenDynamic,
               adLockOptimistic);
        r.Close();
        (void)!::write(done[1], "k", 1);
      }
      ::_exit(0);
    } catch (const Error& e) {
      result = e.Description().rfind(kTimedOut, 0) == 0 ? 't' : 'e';
    }
    (void)!::write(done[1], &result, 1);
    ::_exit(1);
  }
  ::close(go[0]);
  ::close(done[1]);
  char got = 0;
  ASSERT_EQ(::read(done[0], &got, 1), 1);
  ASSERT_EQ(got, 'r');
  for (int pause = 0; pause < 2; ++pause) {
    SCOPED_TRACE(pause);
    ::kill(proxyPid(), SIGSTOP);
    ASSERT_TRUE(waitFor([&] { return processState(proxyPid()) == 'T'; }));
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ASSERT_TRUE(waitFor([&] { return inPoll(pid); })) << "the request is out, its answer awaited";
    ::kill(pid, SIGSTOP);
    auto stopped = Clock::now();
    ASSERT_TRUE(waitFor([&] { return processState(pid) == 'T'; }));
    ::kill(proxyPid(), SIGCONT);
    ASSERT_TRUE(waitFor([&] { return unreadToPort(port_) > 0; }))
        << "the answer reached the paused program";
    // Longer than the whole deadline, the program's own promise, with room to spare.
    std::this_thread::sleep_until(stopped + std::chrono::seconds(kTimeout + 2) +
                                  std::chrono::milliseconds(1500));
    ::kill(pid, SIGCONT);
    ASSERT_EQ(::read(done[0], &got, 1), 1);
    EXPECT_EQ(got, 'k') << "t: the paused statement was taken for a silent server";
    if (got != 'k') break;
  }
  ::close(go[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(done[0]);
}

// An insert the program gave up on is not known to be unwritten: a stalled server (here a
// stopped path to it) may still run it when it wakes. The report says so, and it does.
TEST_F(StalledServer, AnInsertGivenUpOnSaysItMayStillBeWrittenAndItMay) {
  startProxy();
  Connection c;
  openThroughProxy(c);
  c.CommandTimeout(2);
  insertRow(c, 1);
  Command lookup(c, "select * from MovCliente where Tipo = ? and Numero = ? and Ano = ?");
  Recordset r;
  r.Open(lookup, {Value("FT"), Value(int32_t{2}), Value(int32_t{2024})}, adOpenDynamic,
         adLockOptimistic);
  ASSERT_TRUE(r.EOF_());
  r.AddNew();
  r.Fields().Item("Tipo").Value(Value("FT"));
  r.Fields().Item("Numero").Value(Value(int32_t{2}));
  r.Fields().Item("Ano").Value(Value(int32_t{2024}));
  ::kill(proxyPid(), SIGSTOP);
  ASSERT_TRUE(waitFor([&] { return processState(proxyPid()) == 'T'; }));
  auto start = Clock::now();
  try {
    r.Update();
    ADD_FAILURE() << "a stopped path answered";
  } catch (const Error& e) {
    EXPECT_EQ(e.Description().rfind(kTimedOut, 0), 0u) << e.Description();
    EXPECT_NE(e.Description().find(mayHaveBeenWrittenText(1)), std::string::npos)
        << e.Description();
  }
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 2 + 2 + 3.0);
  EXPECT_EQ(count(), 1);
  ::kill(proxyPid(), SIGCONT);
  EXPECT_TRUE(waitFor([&] { return count() == 2; })) << "the server ran the insert once it woke";
}

// The session of a run that stalled keeps the company's lock until the server sees it gone:
// the next import's refusal says that it may be such a run, and when the server lets go.
TEST_F(StalledServer, TheLockRefusalSaysItMayBeAStalledEarlierRun) {
  Connection holder, next;
  for (Connection* c : {&holder, &next}) {
    c->ConnectionTimeout(5);
    c->Open(support::targetStringFor(db_->name()), "", support::TestServer::password());
  }
  ASSERT_TRUE(holder.LockImport("MovCliente"));
  try {
    static_cast<void>(next.LockImport("MovCliente"));
    ADD_FAILURE() << "the lock was taken twice";
  } catch (const Error& e) {
    EXPECT_NE(e.Description().find(kImportRunningText), std::string::npos) << e.Description();
    EXPECT_NE(e.Description().find(kStalledImportText), std::string::npos) << e.Description();
  }
}

}  // namespace
}  // namespace store
