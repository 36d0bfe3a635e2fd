// Writing to and looking up in each target, its statements and its timeouts.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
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

class Target : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
    db_ = std::make_unique<support::TestDatabase>();
    db_->execute(
        "CREATE TABLE MovCliente (NumRegisto {serial}, Tipo varchar(10) NOT NULL, Numero integer, "
        "Ano integer, Cliente varchar(60), Valor numeric(19,4), Data {timestamp}, Hash_Vamor "
        "varchar(100))");
    connection_.ConnectionTimeout(5);
    connection_.Open(support::targetStringFor(db_->name()), "", support::TestServer::password());
  }

  std::unique_ptr<support::TestDatabase> db_;
  Connection connection_;
};

TEST_F(Target, LookupFindsWhatUpdateWrote) {
  Command lookup(connection_, "select * from MovCliente where Tipo = ? and Numero = ? and Ano = ?");
  Recordset r;
  r.Open(lookup, {Value("FT"), Value(int32_t{1}), Value(int16_t{2024})}, adOpenDynamic,
         adLockOptimistic);
  EXPECT_TRUE(r.BOF() && r.EOF_());
  r.AddNew();
  r.Fields().Item("Tipo").Value(Value("FT"));
  r.Fields().Item("Numero").Value(Value(int32_t{1}));
  r.Fields().Item("Ano").Value(Value(int16_t{2024}));
  r.Fields().Item("Cliente").Value(Value("Álvaro Conceição € º ª"));
  r.Fields().Item("Valor").Value(Value(Decimal{"-922337203685477.5808"}));
  r.Fields().Item("Data").Value(Value(DateTime{2024, 2, 29, 23, 59, 59}));
  r.Update();
  r.Close();

  r.Open(lookup, {Value("FT"), Value(int32_t{1}), Value(int16_t{2024})}, adOpenDynamic,
         adLockOptimistic);
  ASSERT_FALSE(r.EOF_()) << "the row is committed and seen by the next lookup";
  EXPECT_EQ(r.Fields().Item("cliente").Value(), Value("Álvaro Conceição € º ª"));
  EXPECT_EQ(r.Fields().Item("valor").Value(), Value(Decimal{"-922337203685477.5808"}));
  EXPECT_EQ(r.Fields().Item("data").Value(), Value(DateTime{2024, 2, 29, 23, 59, 59}));
  EXPECT_TRUE(r.Fields().Item("hash_vamor").Value().IsNull());
  EXPECT_EQ(r.Fields().Item("numregisto").Value(), Value(int32_t{1}));
  r.Close();

  // Seen from another connection too: each Update commits on its own.
  EXPECT_EQ(db_->scalar("select count(*) from movcliente").toText(), "1");
}

TEST_F(Target, KeyTextsAreMatchedLiterally) {
  db_->execute("INSERT INTO MovCliente (Tipo, Numero, Ano) VALUES ('O''B', 1, 2024)");
  Command lookup(connection_, "select * from MovCliente where Tipo = ? and Numero = ? and Ano = ?");
  Recordset r;
  for (const char* key : {"O'B", "' or '1'='1", "x'; drop table MovCliente; --"}) {
    SCOPED_TRACE(key);
    r.Open(lookup, {Value(key), Value("1"), Value("2024")}, adOpenDynamic, adLockOptimistic);
    EXPECT_EQ(r.EOF_(), std::string(key) != "O'B");
    r.Close();
  }
  EXPECT_EQ(db_->scalar("select count(*) from movcliente").toText(), "1");
}

TEST_F(Target, ARefusedInsertRaisesAndWritesNothing) {
  Command lookup(connection_, "select * from MovCliente where Tipo = ? and Numero = ? and Ano = ?");
  Recordset r;
  r.Open(lookup, {Value("FT"), Value("1"), Value("2024")}, adOpenDynamic, adLockOptimistic);
  r.AddNew();
  r.Fields().Item("Numero").Value(Value(int32_t{1}));  // Tipo is NOT NULL
  try {
    r.Update();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Number(), kFailure);
    const char* state =
        support::TestServer::target() == support::Target::Postgres ? "23502" : "23000";
    EXPECT_EQ(e.sqlState(), state) << e.Description();
  }
  r.Close();
  r.Open(lookup, {Value("FT"), Value("1"), Value("2024")}, adOpenDynamic, adLockOptimistic);
  r.AddNew();
  r.Fields().Item("Tipo").Value(Value(std::string(11, 'x')));
  EXPECT_THROW(r.Update(), Error);
  EXPECT_EQ(db_->scalar("select count(*) from movcliente").toText(), "0");
}

// Statements and fields are kept from row to row: a row with other columns set, or bound for
// another table, must still go exactly where and as it was asked.
TEST_F(Target, EachRowGoesToItsOwnTableAndColumns) {
  db_->execute(
      "CREATE TABLE Outra (Tipo varchar(10), Numero integer, Ano integer, Cliente varchar(60))");
  struct Step {
    const char* table;
    std::vector<std::pair<const char*, Value>> set;  // in the order they are set
  } steps[] = {
      {"MovCliente", {{"Tipo", Value("A")}, {"Numero", Value(int32_t{1})}}},
      {"MovCliente",
       {{"Tipo", Value("B")}, {"Numero", Value(int32_t{2})}, {"Cliente", Value("ção")}}},
      {"Outra", {{"Tipo", Value("C")}, {"Numero", Value(int32_t{3})}}},
      {"MovCliente", {{"Ano", Value(int32_t{2024})}, {"Tipo", Value("D")}}},
      {"MovCliente",
       {{"cliente", Value("x")}, {"TIPO", Value("E")}, {"numero", Value(int32_t{5})}}},
  };
  Recordset r;
  for (const auto& step : steps) {
    Command lookup(connection_, std::string("select * from ") + step.table + " where Tipo = ?");
    r.Open(lookup, {Value("none")}, adOpenDynamic, adLockOptimistic);
    r.AddNew();
    for (const auto& [name, value] : step.set) r.Fields().Item(name).Value(value);
    r.Update();
    r.Close();
  }
  auto lines = [&](const std::string& table) {
    std::string out;
    for (auto& row :
         db_->rows("select tipo, numero, ano, cliente from " + table + " order by tipo")) {
      out += out.empty() ? "" : ";";
      for (size_t i = 0; i < row.size(); ++i)
        out += (i ? "," : "") + (row[i].IsNull() ? "-" : row[i].toText());
    }
    return out;
  };
  EXPECT_EQ(lines("movcliente"), "A,1,-,-;B,2,-,ção;D,-,2024,-;E,5,-,x");
  EXPECT_EQ(lines("outra"), "C,3,-,-");
}

// An insert whose table returns rows of its own (a trigger on SQL Server, a rule here) and a
// lookup that finds its row and is closed unread must both leave the connection free.
TEST_F(Target, StatementsLeaveNoResultsPending) {
  const bool postgres = support::TestServer::target() == support::Target::Postgres;
  db_->execute(
      postgres
          ? "CREATE RULE eco AS ON INSERT TO MovCliente DO ALSO SELECT NEW.Numero AS n, 'eco' AS t"
          : "CREATE TRIGGER eco ON MovCliente AFTER INSERT AS SELECT Numero AS n, 'eco' AS t FROM "
            "inserted");
  Command lookup(connection_, "select * from MovCliente where Tipo = ? and Numero = ? and Ano = ?");
  Recordset r;
  for (int round = 0; round < 2; ++round) {
    for (int32_t n = 1; n <= 3; ++n) {
      SCOPED_TRACE(testing::Message() << "round " << round << " row " << n);
      r.Open(lookup, {Value("FT"), Value(n), Value(int32_t{2024})}, adOpenDynamic,
             adLockOptimistic);
      EXPECT_EQ(r.EOF_(), round == 0);
      if (r.EOF_()) {
        r.AddNew();
        r.Fields().Item("Tipo").Value(Value("FT"));
        r.Fields().Item("Numero").Value(Value(n));
        r.Fields().Item("Ano").Value(Value(int32_t{2024}));
        r.Update();
      }
      r.Close();
    }
  }
  EXPECT_EQ(db_->scalar("select count(*) from movcliente").toText(), "3");
  // On the stand-in: one request per lookup and per insert, none of them a cancel.
  if (postgres) return;
  int attentions = 0, statements = 0;
  for (const auto& q : db_->requests()) {
    attentions += q.kind == "attention";
    statements += q.kind == "rpc" && q.sql.find("MovCliente") != std::string::npos;
  }
  EXPECT_EQ(attentions, 0);
  EXPECT_EQ(statements, 6 + 3) << "6 lookups and 3 inserts";
}

// A statement that failed is prepared afresh at its next use, as the table may have changed.
TEST_F(Target, AFailedStatementIsPreparedAgain) {
  Command lookup(connection_, "select * from Tarde where Tipo = ?");
  Recordset r;
  EXPECT_THROW(r.Open(lookup, {Value("FT")}, adOpenDynamic, adLockOptimistic), Error);
  db_->execute("CREATE TABLE Tarde (Tipo varchar(10), Numero integer)");
  r.Open(lookup, {Value("FT")}, adOpenDynamic, adLockOptimistic);
  EXPECT_TRUE(r.EOF_());
  r.AddNew();
  r.Fields().Item("Tipo").Value(Value("FT"));
  r.Fields().Item("Numero").Value(Value("x"));  // refused: not a number
  EXPECT_THROW(r.Update(), Error);
  r.Close();
  db_->execute("DROP TABLE Tarde");
  db_->execute("CREATE TABLE Tarde (Tipo varchar(10), Numero varchar(10))");
  Command again(connection_, "SELECT * FROM Tarde WHERE Tipo = ?");  // describes the new column
  r.Open(again, {Value("FT")}, adOpenDynamic, adLockOptimistic);
  r.AddNew();
  r.Fields().Item("Tipo").Value(Value("FT"));
  r.Fields().Item("Numero").Value(Value("x"));
  r.Update();
  r.Close();
  auto rows = db_->rows("select tipo, numero from tarde");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].toText() + "," + rows[0][1].toText(), "FT,x");
}

// Each insert parameter is bound once in its column's shape: Nulls, lengths and scales that
// change from row to row must still arrive exactly, a value the column cannot hold must reach
// the server whole, so that the server refuses it rather than the store cutting it, and one it
// would round (more places, a time in a date) is refused before it is sent.
TEST_F(Target, ValuesThatChangeShapeFromRowToRowArriveWhole) {
  if (support::TestServer::target() != support::Target::Postgres)
    GTEST_SKIP() << "reads back with PostgreSQL's functions";
  db_->execute("ALTER TABLE MovCliente ADD COLUMN Nota text, ADD COLUMN Quando date");
  const std::string longNote = std::string(300000, 'n') + "ção";
  struct Row {
    const char* name;
    Value cliente, valor, nota, quando;
    const char* expected;  // cliente|valor|nota length|quando, or the SQLSTATE of the refusal
  } rows[] = {
      {"all set", Value("Ana"), Value(Decimal{"1.5"}), Value("curta"), Value(DateTime{2024, 1, 2}),
       "Ana|1.5000|5|2024-01-02"},
      {"all null", Value(), Value(), Value(), Value(), "|||"},
      {"longer and finer", Value(std::string(60, 'c')), Value(Decimal{"-922337203685477.5808"}),
       Value(longNote), Value(DateTime{2024, 2, 29}),
       "60c|-922337203685477.5808|300003|2024-02-29"},
      {"other types", Value(int32_t{7}), Value(int32_t{12}), Value("x"), Value(), "7|12.0000|1|"},
      {"finer than the column", Value("B"), Value(Decimal{"0.00005"}), Value(), Value(), "22003"},
      {"zeros past the scale", Value("B"), Value(Decimal{"0.100000"}), Value(), Value(),
       "B|0.1000||"},
      {"a time in a date", Value("C"), Value(), Value(), Value(DateTime{2024, 3, 1, 10, 0, 0}),
       "22003"},
      {"midnight in a date", Value("C"), Value(), Value(), Value(DateTime{2024, 3, 1}),
       "C|||2024-03-01"},
      {"too long for the column", Value(std::string(61, 'c')), Value(), Value(), Value(), "22001"},
      {"too many digits", Value("D"), Value(Decimal{"9223372036854775.0"}), Value(), Value(),
       "22003"},
      {"null again", Value(), Value(Decimal{"2"}), Value(), Value(), "|2.0000||"},
  };
  Command lookup(connection_, "select * from MovCliente where Tipo = ? and Numero = ? and Ano = ?");
  Recordset r;
  int32_t n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    r.Open(lookup, {Value("FT"), Value(++n), Value(int32_t{2024})}, adOpenDynamic,
           adLockOptimistic);
    r.AddNew();
    r.Fields().Item("Tipo").Value(Value("FT"));
    r.Fields().Item("Numero").Value(Value(n));
    r.Fields().Item("Cliente").Value(row.cliente);
    r.Fields().Item("Valor").Value(row.valor);
    r.Fields().Item("Nota").Value(row.nota);
    r.Fields().Item("Quando").Value(row.quando);
    std::string expected = row.expected;
    if (expected.find('|') == std::string::npos) {
      try {
        r.Update();
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        EXPECT_EQ(e.sqlState(), expected) << e.Description();
      }
      r.Close();
      continue;
    }
    r.Update();
    r.Close();
    std::string got =
        db_->scalar(
               "select concat_ws('|', case when length(cliente) > 10 then length(cliente) || "
               "left(cliente, 1) else coalesce(cliente, '') end, coalesce(valor::text, ''), "
               "coalesce(length(nota)::text, ''), coalesce(quando::text, '')) "
               "from movcliente where numero = " +
               std::to_string(n))
            .toText();
    EXPECT_EQ(got, expected);
  }
  EXPECT_EQ(db_->scalar("select count(*) from movcliente where nota = '" + longNote + "'").toText(),
            "1");
}

// Doubles go to psqlODBC as their shortest text and to FreeTDS in binary; memos up to the bound
// buffer go in it and longer ones at execute time. Every one must read back the same.
TEST_F(Target, DoublesAndMemosArriveExactly) {
  db_->execute(
      "CREATE TABLE Medidas (Numero integer, Taxa float, Nota {text}, Quando {timestamp})");
  const double doubles[] = {0.1 + 0.2, 1e-300, -123456789.125, 5e-324, 1.7976931348623157e308,
                            -0.0,      0.23};
  const std::string memos[] = {"",
                               "curta ção",
                               std::string(4000, 'm'),
                               std::string(4001, 'm'),
                               std::string(3999, 'm') + "ç",
                               std::string(100000, 'l') + "€"};
  Command lookup(connection_, "select * from Medidas where Numero = ?");
  Recordset r;
  int32_t n = 0;
  for (double d : doubles)
    for (const auto& memo : memos) {
      r.Open(lookup, {Value(++n)}, adOpenDynamic, adLockOptimistic);
      r.AddNew();
      r.Fields().Item("Numero").Value(Value(n));
      r.Fields().Item("Taxa").Value(Value(d));
      r.Fields().Item("Nota").Value(Value(memo));
      r.Fields().Item("Quando").Value(
          Value(DateTime{1753 + n * 97 % 8000, 1 + n % 12, 1 + n % 28, n % 24, n % 60, 59}));
      r.Update();
      r.Close();
    }
  auto rows = db_->rows("select numero, taxa, nota, quando from medidas order by numero");
  ASSERT_EQ(rows.size(), static_cast<size_t>(n));
  for (const auto& row : rows) {
    int32_t i = std::get<int32_t>(row[0].data()) - 1;
    SCOPED_TRACE(i);
    double d = doubles[i / std::size(memos)];
    auto got = std::get_if<double>(&row[1].data());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::memcmp(got, &d, sizeof d) == 0 || (d == 0 && *got == 0), true)
        << *got << " for " << d;
    EXPECT_EQ(row[2], Value(memos[i % std::size(memos)]));
    const int k = i + 1;
    EXPECT_EQ(row[3],
              Value(DateTime{1753 + k * 97 % 8000, 1 + k % 12, 1 + k % 28, k % 24, k % 60, 59}));
  }
}

// A statement kept waiting (here by another session's table lock) raises within the command
// timeout, is cancelled on the server rather than left queued there, and the rows before stay.
TEST_F(Target, AStatementThatWaitsTooLongIsCancelled) {
  if (support::TestServer::target() != support::Target::Postgres)
    GTEST_SKIP() << "locks a table the PostgreSQL way";
  Command lookup(connection_, "select * from MovCliente where Tipo = ? and Numero = ? and Ano = ?");
  Recordset r;
  auto add = [&](int32_t n) {
    r.Open(lookup, {Value("FT"), Value(n), Value(int32_t{2024})}, adOpenDynamic, adLockOptimistic);
    if (r.EOF_()) {
      r.AddNew();
      r.Fields().Item("Tipo").Value(Value("FT"));
      r.Fields().Item("Numero").Value(Value(n));
      r.Update();
    }
    r.Close();
  };
  add(1);
  add(2);
  connection_.CommandTimeout(2);
  Connection holder;
  holder.Open(support::targetStringFor(db_->name()), "", support::TestServer::password());
  holder.Execute("BEGIN; LOCK TABLE MovCliente IN ACCESS EXCLUSIVE MODE");
  auto start = std::chrono::steady_clock::now();
  try {
    add(3);
    ADD_FAILURE() << "no timeout";
  } catch (const Error& e) {
    EXPECT_EQ(e.Number(), kFailure);
    EXPECT_EQ(e.Description().rfind("[HYT00] Tempo limite da instrução expirado", 0), 0u)
        << e.Description();
    EXPECT_EQ(e.sqlState(), kTimeoutState);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 2 + 3.0);
  RecordProperty("seconds_to_timeout", std::to_string(seconds));
  auto waiting = [&] {
    return db_
        ->scalar(
            "select count(*) from pg_stat_activity where datname = current_database() and "
            "wait_event_type = 'Lock'")
        .toText();
  };
  EXPECT_EQ(waiting(), "0") << "the statement still waits on the server";
  holder.Close();
  add(4);  // the connection is still usable
  EXPECT_EQ(
      db_->scalar("select string_agg(numero::text, ',' order by numero) from movcliente").toText(),
      "1,2,4");
}

// A key character outside the database's code page (SQL Server's cp1252 here): the lookup must
// go on and find what the insert of the same key stored, so that a second run adds nothing.
TEST_F(Target, AKeyOutsideTheCodePageIsFoundAgain) {
  Command lookup(connection_, "select * from MovCliente where Tipo = ? and Numero = ? and Ano = ?");
  Recordset r;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    r.Open(lookup, {Value("XΩ"), Value("1"), Value("2024")}, adOpenDynamic, adLockOptimistic);
    EXPECT_EQ(r.EOF_(), run == 0);
    if (r.EOF_()) {
      r.AddNew();
      r.Fields().Item("Tipo").Value(Value("XΩ"));
      r.Fields().Item("Numero").Value(Value(int32_t{1}));
      r.Fields().Item("Ano").Value(Value(int32_t{2024}));
      r.Update();
    }
    r.Close();
  }
  EXPECT_EQ(db_->scalar("select count(*) from movcliente").toText(), "1");
}

TEST_F(Target, WritingOutsideAddNewIsRefused) {
  Recordset r;
  r.Open("select * from MovCliente", connection_);
  EXPECT_THROW(r.AddNew(), Error);
  r.Close();
  Command lookup(connection_, "select * from MovCliente where Tipo = ?");
  r.Open(lookup, {Value("FT")}, adOpenDynamic, adLockOptimistic);
  EXPECT_THROW(r.Fields().Item("Tipo").Value(Value("x")), Error);
  EXPECT_THROW(r.Update(), Error);
}

TEST(TargetOpen, AWrongPasswordRaisesWithoutShowingIt) {
  if (!support::TestServer::available()) GTEST_SKIP();
  const std::string sentinel = "senha-sentinela-7Q9";
  Connection c;
  c.ConnectionTimeout(5);
  try {
    c.Open(support::targetStringFor("postgres"), "", sentinel);
    ADD_FAILURE() << "opened with a wrong password";
  } catch (const Error& e) {
    EXPECT_EQ(e.Number(), kFailure);
    EXPECT_EQ(e.Description().find(sentinel), std::string::npos);
    EXPECT_FALSE(e.Description().empty());
  }
  EXPECT_EQ(c.State(), adStateClosed);
}

TEST(TargetOpen, AHostileLoginCannotReachAnotherDatabase) {
  if (!support::TestServer::available()) GTEST_SKIP();
  Connection c;
  c.ConnectionTimeout(5);
  std::string s = targetConnectionString(support::TestServer::login() + ";Database=postgres",
                                         "nada", support::TestServer::dataSource());
  EXPECT_THROW(c.Open(s, "", support::TestServer::password()), Error);
}

/// A TCP listener that accepts and never answers.
class SilentListener {
 public:
  SilentListener(const char* address, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &a.sin_addr);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  bool ok() const { return ok_; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
};

class DriverSetting {
 public:
  explicit DriverSetting(const char* driver) {
    const char* old = std::getenv("IMPORTA_SQLOLEDB_DRIVER");
    if (old) old_ = old;
    ::setenv("IMPORTA_SQLOLEDB_DRIVER", driver, 1);
  }
  ~DriverSetting() {
    if (old_)
      ::setenv("IMPORTA_SQLOLEDB_DRIVER", old_->c_str(), 1);
    else
      ::unsetenv("IMPORTA_SQLOLEDB_DRIVER");
  }

 private:
  std::optional<std::string> old_;
};

double secondsToFail(const std::string& dataSource) {
  Connection c;
  c.ConnectionTimeout(5);
  auto start = std::chrono::steady_clock::now();
  try {
    c.Open(targetConnectionString("sa", "Tarvonix0001", dataSource), "", "x");
    ADD_FAILURE() << "opened " << dataSource;
  } catch (const Error& e) {
    EXPECT_EQ(e.Number(), kFailure);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(TargetOpen, GivesUpWithinItsTimeoutForEveryDataSourceForm) {
  DriverSetting freetds("FreeTDS");
  SilentListener anyPort("127.0.0.1", 0);
  ASSERT_TRUE(anyPort.ok());
  double t = secondsToFail("127.0.0.1," + std::to_string(anyPort.port()));
  EXPECT_LT(t, 5 + 3.0) << "host,port";
  EXPECT_GT(t, 4.0) << "the listener was reached and the timeout ended the wait";
  RecordProperty("host_port_seconds", std::to_string(t));

  SilentListener defaultPort("127.0.0.3", 1433);
  if (defaultPort.ok()) {
    t = secondsToFail("127.0.0.3");
    EXPECT_LT(t, 5 + 3.0) << "host";
    EXPECT_GT(t, 4.0) << "a bare host means port 1433";
    RecordProperty("host_seconds", std::to_string(t));
  }
  t = secondsToFail("127.0.0.4\\INSTANCIA");
  EXPECT_LT(t, 5 + 3.0) << "host\\instance with no browser answering";
  RecordProperty("host_instance_seconds", std::to_string(t));
}

TEST(TargetOpen, AClosedPortFailsAtOnce) {
  DriverSetting freetds("FreeTDS");
  int port;
  {
    SilentListener l("127.0.0.1", 0);
    port = l.port();
  }
  // A refusal is not waited out: the open fails well before its 5-second timeout.
  EXPECT_LT(secondsToFail("127.0.0.1," + std::to_string(port)), 5.0);
}

// A lookup on a connection through the proxy, run once while it forwards and again while it
// is stopped: the second run's error, if any, and in *seconds how long it took.
std::optional<Error> lookupThroughStoppedProxy(Connection& c, support::ChildProcess& proxy,
                                               double* seconds) {
  Command lookup(c, "select * from MovCliente where Tipo = ? and Numero = ? and Ano = ?");
  Recordset r;
  r.Open(lookup, {Value("FT"), Value("1"), Value("2024")}, adOpenDynamic, adLockOptimistic);
  r.Close();
  proxy.kill(SIGSTOP);
  std::optional<Error> failed;
  auto start = std::chrono::steady_clock::now();
  try {
    r.Open(lookup, {Value("FT"), Value("2"), Value("2024")}, adOpenDynamic, adLockOptimistic);
  } catch (const Error& e) {
    failed = e;
  }
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  proxy.kill(SIGCONT);
  return failed;
}

// A server that stops answering while the path to it still acknowledges every packet (here a
// stopped proxy): no cancel can reach it, yet the statement ends within its timeout and margin.
TEST_F(Target, AServerThatStopsAnsweringEndsTheStatementWithinItsTimeout) {
  const int port = support::freePort();
  const std::string server = support::TestServer::dataSource();
  support::ChildProcess proxy(IMPORTA_PROXY,
                              {std::to_string(port), server.substr(server.find(',') + 1), "0"});
  ASSERT_TRUE(support::waitForListener(port)) << "the proxy did not start";
  Connection c;
  c.ConnectionTimeout(5);
  c.Open(targetConnectionString(support::TestServer::login(), db_->name(),
                                "127.0.0.1," + std::to_string(port)),
         "", support::TestServer::password());
  c.CommandTimeout(2);
  double seconds = 0;
  std::optional<Error> e = lookupThroughStoppedProxy(c, proxy, &seconds);
  ASSERT_TRUE(e) << "a silent server answered";
  EXPECT_EQ(e->Number(), kFailure);
  EXPECT_EQ(e->Description().rfind("[HYT00] Tempo limite da instrução expirado", 0), 0u)
      << e->Description();
  EXPECT_EQ(e->sqlState(), kTimeoutState);
  EXPECT_LT(seconds, 2 + 2 + 3.0) << "the timeout, the store's margin, and room for a busy machine";
  RecordProperty("seconds_to_give_up", std::to_string(seconds));
}

// Whether this process holds a TCP socket connected to that port of 127.0.0.1.
bool connectedTo(int port) {
  bool found = false;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return false;
  while (dirent* e = ::readdir(dir)) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (e->d_name[0] == '.' ||
        ::getpeername(std::atoi(e->d_name), reinterpret_cast<sockaddr*>(&peer), &len) != 0)
      continue;
    if (peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) found = true;
  }
  ::closedir(dir);
  return found;
}

// The watchdog shuts only the sockets that lead to its own connection's server: a connection
// another thread opened while this one was connecting (held here by the stopped proxy it goes
// through) goes on working once this one's statement has been ended.
TEST_F(Target, TheWatchdogLeavesAConnectionOpenedMeanwhileAlone) {
  if (support::TestServer::target() != support::Target::Postgres)
    GTEST_SKIP() << "FreeTDS ends a statement to a silent server itself, before the watchdog would";
  const int port = support::freePort();
  const std::string server = support::TestServer::dataSource();
  support::ChildProcess proxy(IMPORTA_PROXY,
                              {std::to_string(port), server.substr(server.find(',') + 1), "0"});
  ASSERT_TRUE(support::waitForListener(port));
  proxy.kill(SIGSTOP);
  Connection slow;
  slow.ConnectionTimeout(5);
  std::string slowFailed;
  std::thread connecting([&] {
    try {
      slow.Open(targetConnectionString(support::TestServer::login(), db_->name(),
                                       "127.0.0.1," + std::to_string(port)),
                "", support::TestServer::password());
    } catch (const Error& e) {
      slowFailed = e.Description();
    }
  });
  // Its socket to the proxy is there: its connect is under way, and the other one opens now.
  for (auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       !connectedTo(port) && std::chrono::steady_clock::now() < giveUp;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Connection other;
  other.ConnectionTimeout(5);
  std::string otherFailed;
  try {
    other.Open(support::targetStringFor(db_->name()), "", support::TestServer::password());
  } catch (const Error& e) {
    otherFailed = e.Description();
  }
  proxy.kill(SIGCONT);
  connecting.join();
  ASSERT_EQ(slowFailed, "");
  ASSERT_EQ(otherFailed, "");

  slow.CommandTimeout(1);
  double seconds = 0;
  std::optional<Error> e = lookupThroughStoppedProxy(slow, proxy, &seconds);
  ASSERT_TRUE(e) << "a silent server answered";
  EXPECT_EQ(e->Description(), commandTimeoutText(1)) << "the watchdog ended it";
  Recordset count;
  EXPECT_NO_THROW(count.Open("select count(*) from MovCliente", other))
      << "the other connection was shut";
}

}  // namespace
}  // namespace store
