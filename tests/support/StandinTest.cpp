// The SQL Server stand-in, reached through the store as the program reaches SQL Server, on the
// outcomes that depend on the server: comparison, conversion, limits, errors and logins.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "TestDatabase.h"
#include "store/Command.h"
#include "store/Connection.h"
#include "store/ConnectionString.h"
#include "store/Error.h"
#include "store/Recordset.h"

namespace {

std::string env(const char* name) {
  support::useOwnStandin();
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string dataSource() { return "127.0.0.1," + env("IMPORTA_TEST_TDS_PORT"); }

void open(store::Connection& c, const std::string& database,
          const std::string& login = env("IMPORTA_TEST_TDS_USER"),
          const std::string& password = env("IMPORTA_TEST_TDS_PASSWORD")) {
  c.ConnectionTimeout(10);
  c.Open(store::targetConnectionString(login, database, dataSource()), "", password);
}

// Rows as "a|b" lines; NULL as NULL.
std::vector<std::string> collect(store::Recordset& r) {
  std::vector<std::string> out;
  while (!r.EOF_()) {
    std::string line;
    for (int i = 0; i < r.Fields().Count(); ++i) {
      const store::Value& v = r.Fields().Item(i).Value();
      line += (i ? "|" : "") + (v.IsNull() ? std::string("NULL") : v.toText());
    }
    out.push_back(line);
    r.MoveNext();
  }
  return out;
}

// The message of the error the call raises, or "" when it succeeds.
std::string failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const store::Error& e) {
    return e.Description();
  }
  return "";
}

class Standin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("IMPORTA_TEST_TDS_PORT").empty())
      GTEST_SKIP() << "run through tests/support/tds-standin/run-with-standin";
    ::unsetenv("IMPORTA_SQLOLEDB_DRIVER");  // the stand-in is reached through FreeTDS
    static std::atomic<int> counter{0};
    name_ = "s" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    admin("CREATE DATABASE " + name_);
    open(db_, name_);
    db_.Execute("CREATE TABLE k (s varchar(10), n int NOT NULL, d decimal(5,2))");
    db_.Execute("INSERT INTO k VALUES ('Ação', 0, 1.5), ('abc', 5, NULL)");
  }

  void TearDown() override {
    if (name_.empty()) return;
    db_.Close();
    admin("DROP DATABASE " + name_);
  }

  static void admin(const std::string& sql) {
    store::Connection master;
    open(master, "master");
    master.Execute(sql);
  }

  std::vector<std::string> rows(const std::string& sql) {
    store::Recordset r;
    r.Open(sql, db_);
    return collect(r);
  }

  std::vector<std::string> rows(const std::string& sql, const std::vector<store::Value>& params) {
    store::Command command(db_, sql);
    store::Recordset r;
    r.Open(command, params, store::adOpenDynamic, store::adLockUnspecified);
    return collect(r);
  }

  std::string name_;
  store::Connection db_;
};

// Key texts reach the server as the program sends them: bound varchar parameters.
TEST_F(Standin, ComparesAsTheDefaultCollation) {
  struct Case {
    const char* where;
    const char* key;
    std::vector<std::string> found;
  } cases[] = {
      {"s = ?", "AÇÃO", {"Ação"}},     // case-insensitive
      {"s = ?", "ação   ", {"Ação"}},  // trailing spaces ignored
      {"s = ?", "acao", {}},           // accent-sensitive
      {"s = ?", " abc", {}},           // leading spaces count
      {"s <> ?", "ABC", {"Ação"}},
      {"n = ?", "", {"Ação"}},  // '' converts to 0 against an int
      {"n = ?", " 5 ", {"abc"}},
      {"s = ? OR s IS NULL", "x", {}},
      {"(s = ? AND n = 5) OR d IS NULL", "ABC", {"abc"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rows(std::string("SELECT s FROM k WHERE ") + c.where + " ORDER BY s",
                   {store::Value(c.key)}),
              c.found)
        << c.where << " with '" << c.key << "'";
  EXPECT_EQ(rows("SELECT COUNT(*) FROM k WHERE s = 'ABC  '"), std::vector<std::string>{"1"})
      << "and literals";
}

// Unicode reaches a varchar through Windows' best fit on every path; Unicode text compares by
// Windows' rules (ß is ss), code-page text by the SQL sort order (it is not).
TEST_F(Standin, ConvertsAndComparesAsSqlServer) {
  db_.Execute("CREATE TABLE u (v varchar(20), w nvarchar(20))");
  db_.Execute("INSERT INTO u VALUES (N'Łódź XΩ ∞ ß', N'Łódź XΩ ∞ ß')");
  EXPECT_EQ(rows("SELECT v, w FROM u"), std::vector<std::string>{"Lódz XO 8 ß|Łódź XΩ ∞ ß"})
      << "insert";
  EXPECT_EQ(rows("SELECT CAST(N'Łódź' AS varchar(10))"), std::vector<std::string>{"Lódz"})
      << "CAST";
  EXPECT_EQ(rows("SELECT 'Łódź'"), std::vector<std::string>{"Lódz"}) << "a literal";
  struct Case {
    const char* where;
    const char* count;
  } cases[] = {
      {"v = 'Lódz XO 8 ß'", "1"},                          // the varchar holds the converted text
      {"w = N'Lódz XO 8 ß'", "0"},                         // the nvarchar the text as given
      {"N'ß' = N'SS'", "1"},                               // Unicode: Windows' rules
      {"N'Œuvre' = N'oeuvre'", "1"}, {"'ß' = 'ss'", "0"},  // code page: the SQL sort order
      {"N'ß' = 'ss'", "1"},                                // the varchar side converts to Unicode
      {"N'Ω' = N'ω'", "1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rows(std::string("SELECT COUNT(*) FROM u WHERE ") + c.where),
              std::vector<std::string>{c.count})
        << c.where;
}

// An equality is answered by key, not by reading the table: it finds what the comparison finds
// ("NOT (a <> b)", which reads every row), through deletes and later inserts.
TEST_F(Standin, EqualityLookupsFindWhatTheComparisonFinds) {
  db_.Execute("CREATE UNIQUE INDEX ux ON k (s, n)");
  std::string insert = "INSERT INTO k (s, n) VALUES ('r0', 0)";
  for (int i = 1; i < 50; ++i)
    insert += ", ('r" + std::to_string(i) + "', " + std::to_string(i) + ")";
  db_.Execute(insert);
  // Lookups on each set of columns before every change of the table.
  auto look = [&] {
    for (const char* where : {"s = 'r1'", "n = 1", "s = 'r1' AND n = 1"})
      rows(std::string("SELECT s FROM k WHERE ") + where);
  };
  look();
  db_.Execute("DELETE FROM k WHERE n < 10");
  look();
  db_.Execute("INSERT INTO k (s, n) VALUES ('r5', 105), ('R7  ', 7)");
  struct Case {
    const char* where;
    std::vector<store::Value> keys;
    std::vector<std::string> found;
  } cases[] = {
      {"s = ?", {store::Value("AÇÃO")}, {}},  // deleted
      {"s = ?", {store::Value("R5")}, {"r5|105"}},
      {"s = ?", {store::Value("r7")}, {"R7  |7"}},
      {"s = ?", {store::Value("r12   ")}, {"r12|12"}},
      {"s = ?", {store::Value(" r12")}, {}},
      {"s = ?", {store::Value()}, {}},
      {"s = ? AND n = ?", {store::Value("R20"), store::Value(" 20 ")}, {"r20|20"}},
      {"s = ? AND n = ?", {store::Value("r20"), store::Value("21")}, {}},
      {"n = ?", {store::Value("")}, {}},
      {"n = ? AND s = ?", {store::Value("49"), store::Value("r49")}, {"r49|49"}},
  };
  for (const auto& c : cases) {
    std::string scan = std::regex_replace(c.where, std::regex("(\\w) = \\?"), "NOT ($1 <> ?)");
    EXPECT_EQ(rows(std::string("SELECT s, n FROM k WHERE ") + c.where, c.keys), c.found) << c.where;
    EXPECT_EQ(rows("SELECT s, n FROM k WHERE " + scan, c.keys), c.found) << scan;
  }
  // Keys that come from an outer row, as the batched lookup gives them.
  EXPECT_EQ(rows("SELECT v.i FROM (VALUES (1, 'R30'), (2, 'r3'), (3, 'r7')) AS v (i, x) "
                 "WHERE (SELECT COUNT(*) FROM k WHERE s = v.x) > 0"),
            (std::vector<std::string>{"1", "3"}));
}

TEST_F(Standin, FailsAsSqlServerDoes) {
  db_.Execute("CREATE UNIQUE INDEX ux ON k (s)");
  db_.Execute("CREATE TABLE w (a int)");
  struct Case {
    std::string sql;
    std::string message;
  } cases[] = {
      {"SELECT * FROM k WHERE n = 'x'",
       "Conversion failed when converting the varchar value 'x' to data type int."},
      {"INSERT INTO k (s, n) VALUES ('AÇÃO ', 1)",
       "Cannot insert duplicate key row in object 'dbo.k' with unique index 'ux'. The duplicate "
       "key value is (AÇÃO )."},
      {"INSERT INTO k (s) VALUES ('z')", "Cannot insert the value NULL into column 'n', table '" +
                                             name_ +
                                             ".dbo.k'; column does not allow nulls. INSERT fails."},
      {"INSERT INTO k (s, n) VALUES ('abcdefghijk', 1)",
       "String or binary data would be truncated in table '" + name_ +
           ".dbo.k', column 's'. Truncated value: 'abcdefghij'."},
      {"INSERT INTO k (s, n, d) VALUES ('y', 1, 'x')",
       "Error converting data type varchar to numeric."},
      {"INSERT INTO k (s, n, d) VALUES ('y', 1, 1000)",
       "Arithmetic overflow error converting int to data type numeric."},
      {"SELECT * FROM nada", "Invalid object name 'nada'."},
      {"SELECT nada FROM k", "Invalid column name 'nada'."},
  };
  for (const auto& c : cases)
    EXPECT_NE(failure([&] { rows(c.sql); }).find(c.message), std::string::npos)
        << c.sql << "\n  gave: " << failure([&] { rows(c.sql); });
  // A statement that fails writes none of its rows.
  EXPECT_FALSE(failure([&] { db_.Execute("INSERT INTO w VALUES (1), ('x'), (3)"); }).empty());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM w"), std::vector<std::string>{"0"});
}

// The procedure's own arguments count: sp_prepexec adds three to the bound ones.
TEST_F(Standin, RefusesMoreThan2100ParametersAnd1000Rows) {
  auto lookup = [&](size_t bound) {
    std::string sql = "SELECT COUNT(*) FROM k WHERE n IN (?";
    for (size_t i = 1; i < bound; ++i) sql += ", ?";
    std::vector<store::Value> keys(bound, store::Value("5"));
    return failure([&] { rows(sql + ")", keys); });
  };
  EXPECT_EQ(lookup(2097), "");
  EXPECT_NE(lookup(2098).find(
                "The incoming request has too many parameters. The server supports a maximum of "
                "2100 parameters."),
            std::string::npos);

  auto insert = [&](int count) {
    std::string sql = "INSERT INTO k (s, n) VALUES ('r', 0)";
    for (int i = 1; i < count; ++i) sql += ", ('r', " + std::to_string(i) + ")";
    return failure([&] { db_.Execute(sql); });
  };
  EXPECT_EQ(insert(1000), "");
  EXPECT_NE(insert(1001).find(
                "The number of row value expressions in the INSERT statement exceeds the maximum "
                "allowed number of 1000 row values."),
            std::string::npos);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM k WHERE s = 'r'"), std::vector<std::string>{"1000"});
}

TEST_F(Standin, TriggerRowsComeBackFromTheInsert) {
  db_.Execute("CREATE TRIGGER tr ON k AFTER INSERT AS SELECT COUNT(*) AS seen FROM k");
  EXPECT_EQ(rows("INSERT INTO k (s, n) VALUES ('t', 9)"), std::vector<std::string>{"3"});
}

TEST_F(Standin, RefusesBadLogins) {
  store::Connection c;
  EXPECT_NE(failure([&] {
              open(c, name_, env("IMPORTA_TEST_TDS_USER"), "wrong");
            }).find("Login failed for user '" + env("IMPORTA_TEST_TDS_USER") + "'."),
            std::string::npos);
  EXPECT_NE(failure([&] {
              open(c, "nada");
            }).find("Cannot open database \"nada\" requested by the login."),
            std::string::npos);
  const std::string reader = "r" + name_;  // logins are server-wide; the tests run side by side
  admin("CREATE LOGIN " + reader + " WITH PASSWORD = 'p1'");
  db_.Execute("DENY INSERT ON k TO " + reader);
  open(c, name_, reader, "p1");
  EXPECT_NE(failure([&] { c.Execute("INSERT INTO k (s, n) VALUES ('d', 1)"); })
                .find("The INSERT permission was denied on the object 'k', database '" + name_ +
                      "', schema 'dbo'."),
            std::string::npos);
  c.Close();
  admin("DROP LOGIN " + reader);
}

// A session lock stays with its session: another cannot have it until the first is gone.
TEST_F(Standin, ApplicationLocksBelongToTheirSession) {
  auto take = [](store::Connection& c, int timeout) {
    store::Recordset r;
    r.Open(
        "DECLARE @r int; EXEC @r = sp_getapplock @Resource = 'import', @LockMode = 'Exclusive', "
        "@LockOwner = 'Session', @LockTimeout = " +
            std::to_string(timeout) + "; SELECT @r",
        c);
    return collect(r);
  };
  store::Connection other;
  open(other, name_);
  std::string spid = rows("SELECT @@SPID")[0];
  EXPECT_EQ(take(db_, 0), std::vector<std::string>{"0"});
  EXPECT_EQ(take(other, 100), std::vector<std::string>{"-1"});
  auto sessions = [&] {
    store::Recordset r;
    r.Open("SELECT COUNT(*) FROM sys.dm_exec_sessions WHERE session_id = " + spid, other);
    return collect(r);
  };
  EXPECT_EQ(sessions(), std::vector<std::string>{"1"});
  db_.Close();
  EXPECT_EQ(sessions(), std::vector<std::string>{"0"});
  EXPECT_EQ(take(other, 0), std::vector<std::string>{"0"});
  other.Close();
  open(db_, name_);
}

}  // namespace
