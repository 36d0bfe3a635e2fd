// Imports cut short by a kill, a signal or a lost server: whole rows, a true log, a clean rerun.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "MdbWriter.h"
#include "MovClienteFile.h"
#include "TempDir.h"
#include "TestDatabase.h"

namespace cli {
namespace {

// Starts real imports of 3000 generated rows, cuts them short, and compares what the table, the
// log and the program's output say afterwards. The fixture makes a database and an MDB file for
// each test; a test starts the program, polls the table until enough rows are in, then kills the
// program, signals it or cuts its connection. After a SIGKILL or a lost connection the table is
// read only once the server has ended the program's session, since a late insert would change the
// count. The last test needs no server: it stops the program at its password prompt.
constexpr int kRows = 3000;

// The --log file's rows after its header: numero -> resultado (every row here is FT / n / 2024).
std::map<std::string, std::string> logRows(const std::string& path, std::string* header,
                                           size_t* lines) {
  // Lines counts every line after the header, while rows keeps one entry per numero and only for
  // well-formed lines. A line repeated for the same numero, or cut off before its result,
  // therefore makes lines larger than rows.size(), which is what the callers compare.
  std::ifstream f(path);
  std::getline(f, *header);
  std::map<std::string, std::string> rows;
  *lines = 0;
  for (std::string line; std::getline(f, line);) {
    ++*lines;
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, ',');) cells.push_back(c);
    // A line such as "x,FT,7,2024,inserido" gives rows["7"] = "inserido". One that ends at "2024,"
    // splits into four cells, as getline yields no empty last cell, and is left out.
    if (cells.size() == 5 && cells[1] == "FT" && cells[3] == "2024") rows[cells[2]] = cells[4];
  }
  return rows;
}

class Interruption : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here also keeps the test body from running, so no test uses db_ while it is null.
    if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
    db_ = std::make_unique<support::TestDatabase>();
    db_->execute(
        "CREATE TABLE movcliente (tipo varchar(10), numero integer, ano integer, cliente "
        "varchar(60), "
        "valor numeric(19,4), hash_vamor varchar(100))");
    std::string err;
    // Each value carries the row's own number, so a row can be checked alone: number 7 has
    // "Cliente nº 7 ação", 7.5 and "h7". The accented letters also show that text survives the
    // import.
    support::MovClienteFile file{
        .cliente = true,
        .valor = true,
        .generateCount = kRows,
        .generateRow = R"([null, "FT", "{i}", 2024, "Cliente nº {i} ação", "{i}.5", "h{i}"])"};
    ASSERT_TRUE(support::makeMdbFromJson(file.json(), dir_.file("a.mdb"), &err)) << err;
  }

  // The data source is a parameter so that a test can send the program through a proxy while db_
  // keeps its own connection.
  std::vector<std::string> args(const std::string& dataSource,
                                std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"import",    dir_.file("a.mdb"), "--server",
                                  dataSource,  "--login",          support::TestServer::login(),
                                  "--company", db_->name(),        "--yes"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  std::map<std::string, std::string> env() {
    return {{"IMPORTA_PASSWORD", support::TestServer::password()}};
  }
  long long count() { return std::stoll(db_->scalar("select count(*) from movcliente").toText()); }
  // Waits for at least n rows; more may be in by the time it returns, as the import goes on
  // between polls. After 30 seconds it returns without a failure, so the callers' own checks must
  // judge the count.
  void waitForRows(long long n) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (count() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The count once the server has done with a killed client's last request, which it may
  // still have been running when the client died: the server ends the client's session only
  // after that request, so the count is final once this database has no session but ours.
  long long settledCount() {
    // Both queries leave out the session that asks, or the count could never reach 0. The
    // PostgreSQL one also counts client backends only, since a background worker such as
    // autovacuum can be connected to the same database.
    const std::string others =
        support::TestServer::target() == support::Target::SqlServer
            ? "SELECT COUNT(*) FROM sys.dm_exec_sessions WHERE database_name = '" + db_->name() +
                  "' AND session_id <> @@SPID"
            : "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
              "backend_type = 'client backend' AND pid <> pg_backend_pid()";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (db_->scalar(others).toText() != "0") {
      if (std::chrono::steady_clock::now() > until) {
        // A non-fatal failure: the test is marked as failed, but the caller still gets a count to
        // go on with.
        ADD_FAILURE() << "the killed client's session is still on the server";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return count();
  }
  // Every row written is whole: each of its values is the one its number says.
  void expectWholeRows() {
    std::set<std::string> numbers;
    size_t broken = 0;
    for (auto& r :
         db_->rows("select tipo, numero, ano, cliente, valor, hash_vamor from movcliente")) {
      const std::string n = r[1].toText();
      numbers.insert(n);
      // The column numeric(19,4) gives four decimals back, so the 7.5 of row 7 is read as
      // "7.5000".
      std::vector<std::string> expected = {"FT",        n,      "2024", "Cliente nº " + n + " ação",
                                           n + ".5000", "h" + n};
      for (size_t i = 0; i < expected.size(); ++i)
        if (r[i].IsNull() || r[i].toText() != expected[i]) ++broken;
    }
    EXPECT_EQ(broken, 0u);
    // Distinct numbers against total rows: 250 rows with 249 different numbers would mean one was
    // written twice.
    EXPECT_EQ(numbers.size(), static_cast<size_t>(count())) << "no number written twice";
  }

  support::TempDir dir_;
  std::unique_ptr<support::TestDatabase> db_;
};

TEST_F(Interruption, AKilledProgramLeavesWholeRowsAndTheNextRunCompletesTheRest) {
  {
    support::ChildProcess p(IMPORTA_CLI, args(support::TestServer::dataSource()), env());
    waitForRows(200);
    p.kill(SIGKILL);
    p.wait();
  }
  // This count must be the final one, because the second run's "existentes" figure is compared
  // with it below.
  long long before = settledCount();
  EXPECT_GT(before, 0);
  // Fewer than kRows shows that the kill came in the middle of the import and not after its end.
  EXPECT_LT(before, kRows);
  expectWholeRows();
  // With "continue" the rows already there are counted as existing and the others inserted: if 240
  // were written before the kill, the summary says "existentes 240" and the table ends at 3000.
  support::Result r = support::runProgram(
      IMPORTA_CLI, args(support::TestServer::dataSource(), {"--on-duplicate", "continue"}), env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(), kRows);
  EXPECT_NE(r.out.find("existentes " + std::to_string(before)), std::string::npos) << r.out;
  expectWholeRows();
}

TEST_F(Interruption, AServerThatGoesAwayEndsInTheErrorReportAndLosesNothing) {
  int port;
  {
    // Binding to port 0 lets the system choose a free port; the script prints it and exits, which
    // frees it for the proxy.
    support::ChildProcess probe(
        "/usr/bin/python3",
        {"-c",
         "import socket; s=socket.socket(); s.bind(('127.0.0.1',0)); print(s.getsockname()[1])"});
    probe.wait();
    port = std::stoi(probe.out());
  }
  const std::string target =
      support::TestServer::dataSource().substr(support::TestServer::dataSource().find(',') + 1);
  const std::string via = "127.0.0.1," + std::to_string(port);
  {
    support::ChildProcess proxy(IMPORTA_PROXY, {std::to_string(port), target, "0"});
    ASSERT_TRUE(support::waitForListener(port));
    support::ChildProcess p(IMPORTA_CLI, args(via), env());
    waitForRows(200);
    // Only the proxy dies. The program loses its connection and must end by itself with status 3,
    // while the server and db_ stay up for the checks that follow.
    proxy.kill(SIGKILL);
    proxy.wait();
    EXPECT_EQ(p.wait(), 3) << p.out() << p.err();
    EXPECT_NE(p.err().find("-2147467259"), std::string::npos) << p.err();
  }
  long long before = settledCount();
  EXPECT_GT(before, 0);
  EXPECT_LT(before, kRows);
  expectWholeRows();
  // The new proxy listens on the same port, so the rerun uses the same address as the first run.
  // It is declared at test level to outlive that run.
  support::ChildProcess proxy(IMPORTA_PROXY, {std::to_string(port), target, "0"});
  ASSERT_TRUE(support::waitForListener(port));
  support::Result r =
      support::runProgram(IMPORTA_CLI, args(via, {"--on-duplicate", "continue"}), env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(), kRows);
  expectWholeRows();
}

}  // namespace
}  // namespace cli

namespace cli {
namespace {

TEST_F(Interruption, ASignalStopsAfterTheRowInHandPrintsTheSummaryAndExits128PlusIt) {
  struct Case {
    int signal;
    // The status is 128 plus the signal number: SIGINT is 2 and gives 130, SIGTERM is 15 and gives
    // 143.
    int status;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.signal);
    // Each case starts from an empty table, which the "existentes 0" in the expected summary
    // depends on.
    db_->execute("DELETE FROM movcliente");
    const std::string log = dir_.file("registo.csv");
    support::ChildProcess p(IMPORTA_CLI, args(support::TestServer::dataSource(), {"--log", log}),
                            env());
    waitForRows(200);
    p.kill(c.signal);
    EXPECT_EQ(p.wait(), c.status) << p.err();
    // A plain count is enough here: the program stops by itself after the row in hand, so no
    // request is left running on the server.
    long long written = count();
    EXPECT_LT(written, kRows);
    std::smatch m;
    const std::string out = p.out();
    ASSERT_TRUE(std::regex_search(
        out, m, std::regex("Resumo: lidos ([0-9]+), inseridos ([0-9]+), existentes 0; ")))
        << out;
    // Rows read, rows inserted and rows in the table must be the same number; a row read but not
    // written would make the first one larger.
    EXPECT_EQ(std::stoll(m[1]), written);
    EXPECT_EQ(std::stoll(m[2]), written) << "the summary counts exactly the rows written";
    EXPECT_NE(p.err().find("interrompida"), std::string::npos) << p.err();
    expectWholeRows();
    std::string header;
    size_t lines;
    auto rows = logRows(log, &header, &lines);
    EXPECT_EQ(header, "ficheiro,tipo,numero,ano,resultado");
    EXPECT_EQ(static_cast<long long>(rows.size()), written);
    EXPECT_EQ(static_cast<long long>(lines), written);
    // After an orderly stop no row may still be "pendente", unlike after a SIGKILL.
    for (auto& [numero, result] : rows) EXPECT_EQ(result, "inserido") << numero;
  }
}

// A kill at any point leaves every row the target holds named in the log: a row's line is on
// disk before its insert is sent, "pendente" until the row is written and "inserido" once it
// is. Row by row only the last line can still be pending; batched, the rows of one statement.
TEST_F(Interruption, AKilledRunsLogNamesEveryRowItWrote) {
  const std::string log = dir_.file("registo.csv");
  std::mt19937 random(std::random_device{}());
  struct Mode {
    const char* name;
    std::vector<std::string> extra;
    // The most rows that one statement can leave without a result: 1 row by row, 50 with "--lote
    // 50".
    size_t pendingAtMost;
  } modes[] = {{"row by row", {}, 1}, {"batched", {"--lote", "50"}, 50}};
  for (const Mode& mode : modes) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      db_->execute("DELETE FROM movcliente");
      // A random point lets repeated runs cover different moments, and the trace below names it
      // when a check fails.
      const long long killAt = std::uniform_int_distribution<long long>(1, 400)(random);
      SCOPED_TRACE(std::string(mode.name) + ", killed at " + std::to_string(killAt) + " rows");
      std::vector<std::string> extra = {"--log", log};
      extra.insert(extra.end(), mode.extra.begin(), mode.extra.end());
      {
        support::ChildProcess p(IMPORTA_CLI, args(support::TestServer::dataSource(), extra), env());
        waitForRows(killAt);
        p.kill(SIGKILL);
        p.wait();
      }
      // Called for its wait, not its result: an insert still running on the server could otherwise
      // land after the table is read.
      settledCount();
      std::string header;
      size_t lines;
      auto rows = logRows(log, &header, &lines);
      EXPECT_EQ(header, "ficheiro,tipo,numero,ano,resultado");
      EXPECT_EQ(lines, rows.size()) << "every line whole, each row once";
      std::set<std::string> inTarget;
      for (auto& r : db_->rows("select numero from movcliente")) inTarget.insert(r[0].toText());
      // First direction: every row in the table has a line in the log, whether "inserido" or
      // "pendente".
      for (const std::string& numero : inTarget)
        EXPECT_TRUE(rows.count(numero)) << numero << " is in the target but not in the log";
      size_t pending = 0;
      for (auto& [numero, result] : rows) {
        // A pending row may or may not be in the table, as the kill can come before or after the
        // server wrote it. With 150 rows logged as inserted and 50 pending, a table of 150 or of
        // 200 rows both agree with the log.
        if (result == "pendente") {
          ++pending;
          continue;
        }
        // Second direction: "inserido" is a firm claim, so the row must be in the table.
        EXPECT_EQ(result, "inserido") << numero;
        EXPECT_TRUE(inTarget.count(numero))
            << numero << " is logged as inserted but is not in the target";
      }
      EXPECT_LE(pending, mode.pendingAtMost);
    }
  }
}

// Whatever signal ends the program at the password prompt, the terminal's echo is on again:
// the prompt runs on a pseudo-terminal, and each signal comes once the echo is off.
TEST(PasswordPrompt, EverySignalThatEndsItLeavesTheEchoOn) {
  support::TempDir dir;
  std::string err;
  ASSERT_TRUE(support::makeMdbFromJson(
      support::MovClienteFile{.rows = R"([null, "FT", 1, 2024, null])"}.json(), dir.file("a.mdb"),
      &err))
      << err;
  for (int sig : {SIGQUIT, SIGHUP, SIGINT, SIGTERM}) {
    SCOPED_TRACE(::strsignal(sig));
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child becomes a session leader first, since only then can it take the slave as its
    // controlling terminal. The password variable is removed so that the program has to ask. If
    // execl fails, _exit ends the child without running the test program's exit handlers.
    if (pid == 0) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      for (int fd : {0, 1, 2}) ::dup2(slave, fd);
      ::close(master);
      ::close(slave);
      ::unsetenv("IMPORTA_PASSWORD");
      ::execl(IMPORTA_CLI, IMPORTA_CLI, "import", dir.file("a.mdb").c_str(), "-S", "127.0.0.1,1",
              "-U", "sa", "-d", "Tarvonix0001", "-y", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The prompt is shown and the echo turned off: what the terminal says, read as it happens.
    std::string shown;
    // The parent keeps its own slave descriptor open, so it can read the terminal's settings both
    // during the prompt and after the child has ended.
    termios t{};
    bool hidden = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !hidden && std::chrono::steady_clock::now() < until;) {
      pollfd p = {master, POLLIN, 0};
      // The short timeout makes the loop look at the echo flag again even when the program prints
      // nothing more.
      if (::poll(&p, 1, 10) > 0) {
        char buf[256];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) shown.append(buf, static_cast<size_t>(n));
      }
      // Both are needed: the prompt's text shows that the program has reached the password, and
      // the cleared ECHO flag that there is something to restore. A signal sent earlier would
      // prove nothing.
      hidden = shown.find("Password: ") != std::string::npos && ::tcgetattr(slave, &t) == 0 &&
               !(t.c_lflag & ECHO);
    }
    // Not an ASSERT, so that the child is still signalled and waited for when the prompt never
    // came.
    EXPECT_TRUE(hidden) << shown;
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The settings belong to the terminal, not to the process, so once waitpid has returned they
    // are what the program left behind.
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    EXPECT_TRUE(t.c_lflag & ECHO) << "the echo stayed off";
    ::close(master);
    ::close(slave);
  }
}

}  // namespace
}  // namespace cli
