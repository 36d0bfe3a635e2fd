// The Windows command line, cross-built, run under Wine against the same targets as the Linux
// one: each case gives the same exit status, output and rows on both.
//
// Under Wine the Access file goes through unixODBC's MDBTools driver (WineSetup.h). Its faults
// keep some cases on Linux alone, where the project's reader carries them: memos longer than
// 16 383 characters come cut, and Yes/No, Single and Currency come as doubles (exact currency,
// booleans and memo lengths are tested in tests/store and tests/engine).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "ChildProcess.h"
#include "MdbWriter.h"
#include "MovClienteFile.h"
#include "TempDir.h"
#include "TestDatabase.h"
#include "WineSetup.h"

namespace {

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
}

// What a run leaves: the summary's counts without its time and rate, the file's path written as
// FILE and the database as DB, the log, and the target's rows in key order.
struct Outcome {
  int status = -1;
  std::string out, err, log;
  std::vector<std::string> rows;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "status " << o.status << "\n--- out\n"
     << o.out << "--- err\n"
     << o.err << "--- log\n"
     << o.log << "--- rows\n";
  for (auto& r : o.rows) os << r << "\n";
  return os;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Case {
  const char* name;
  const char* rows;               // the Access file's MovCliente rows
  std::vector<std::string> args;  // after "import FILE -S -U -d"; "inspect" alone
  const char* before = "";        // SQL run on the target first
  int tipoLength = 10;            // the target's Tipo column
  bool wrongPassword = false;
  int twice = 0;   // a first run with these args too (0: none)
  int status = 0;  // the Linux outcome, so that no equality is vacuous
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// An Access file of MovCliente rows, with the Cliente column.
void writeMdb(const std::string& path, const std::string& rows) {
  std::string err;
  ASSERT_TRUE(support::makeMdbFromJson(
      support::MovClienteFile{.cliente = true, .rows = rows}.json(), path, &err))
      << err;
}

const char* const kRows = R"(
    [null, "FT", 1, 2024, "Álvaro", null], [null, "FT", 2, 2024, "Conceição", "h"],
    [null, "NC", 1, 2024, "Último € ºª", null], [null, "FT", 3, 2025, null, "x"])";

class WineCommandLine : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
    if (!support::WineSetup::available())
      GTEST_SKIP() << "no Windows build or no Wine (./dev build-windows)";
    wine_ = std::make_unique<support::WineSetup>(odbc_);
  }

  Outcome run(const Case& c, bool windows) {
    support::TestDatabase db;
    db.execute("CREATE TABLE movcliente (numregisto {serial}, tipo varchar(" +
               std::to_string(c.tipoLength) +
               "), numero integer, ano integer, cliente varchar(60), hash_vamor varchar(100))");
    if (*c.before) db.execute(c.before);
    const std::string file = dir_.file("a.mdb");
    const std::string typed = windows ? wine_->windowsPath(file) : file;
    std::vector<std::string> args;
    if (c.args.size() == 1 && c.args[0] == "inspect") {
      args = {"inspect", typed};
    } else {
      args = {"import", typed,
              "-S",     support::TestServer::dataSource(),
              "-U",     support::TestServer::login(),
              "-d",     db.name(),
              "--log",  windows ? wine_->windowsPath(dir_.file("log.csv")) : dir_.file("log.csv")};
      args.insert(args.end(), c.args.begin(), c.args.end());
    }
    std::map<std::string, std::string> env =
        windows ? wine_->env() : std::map<std::string, std::string>{{"ODBCSYSINI", odbc_.path()}};
    env["IMPORTA_PASSWORD"] = c.wrongPassword ? "nao-e-esta" : support::TestServer::password();
    auto once = [&] {
      std::vector<std::string> argv = args;
      if (windows) argv.insert(argv.begin(), IMPORTA_WINDOWS_CLI);
      return support::runProgram(windows ? support::WineSetup::wine() : IMPORTA_CLI, argv, env);
    };
    if (c.twice) once();
    support::Result r = once();
    Outcome o;
    o.status = r.status;
    o.out = std::regex_replace(r.out, std::regex("; [0-9]+,[0-9] s, [0-9]+ linhas/s"), "");
    o.err = r.err;
    o.log = slurp(dir_.file("log.csv"));
    ::unlink(dir_.file("log.csv").c_str());
    // A Windows console program ends its lines with CR LF, as its console and pipes expect.
    for (std::string* s : {&o.out, &o.err}) replaceAll(*s, "\r\n", "\n");
    for (std::string* s : {&o.out, &o.err, &o.log}) replaceAll(*s, typed, "FILE");
    replaceAll(o.err, db.name(), "DB");
    replaceAll(o.log, "a.mdb", "FILE");
    for (auto& row : db.rows("SELECT tipo, numero, ano, cliente, hash_vamor FROM movcliente ORDER "
                             "BY tipo, ano, numero")) {
      std::string line;
      for (auto& v : row) line += (v.IsNull() ? std::string("NULL") : v.toText()) + "|";
      o.rows.push_back(line);
    }
    return o;
  }

  support::TempDir dir_, odbc_;
  std::unique_ptr<support::WineSetup> wine_;
};

TEST_P(WineCommandLine, GivesWhatTheLinuxBuildGives) {
  const Case& c = GetParam();
  writeMdb(dir_.file("a.mdb"), c.rows);
  Outcome onLinux = run(c, false);
  EXPECT_EQ(onLinux.status, c.status) << onLinux;
  Outcome onWindows = run(c, true);
  EXPECT_EQ(onWindows, onLinux) << "Windows:\n" << onWindows << "\nLinux:\n" << onLinux;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WineCommandLine,
    ::testing::Values(Case{"Inspect", kRows, {"inspect"}}, Case{"WholeImport", kRows, {"--yes"}},
                      Case{"SecondRunFindsEveryRow",
                           kRows,
                           {"--yes", "--on-duplicate", "continue"},
                           "",
                           10,
                           false,
                           1},
                      Case{"DuplicateAnsweredNo",
                           kRows,
                           {"--yes"},
                           "INSERT INTO movcliente (tipo, numero, ano) VALUES ('FT', 2, 2024)",
                           10,
                           false,
                           0,
                           1},
                      Case{
                          "ErrorReportOnARowTooLong",
                          R"([null, "FT", 1, 2024, "a", null], [null, "FTXL", 2, 2024, "b", null])",
                          {"--yes"},
                          "",
                          3,
                          false,
                          0,
                          3},
                      Case{"ErrorReportOnTheLogin", kRows, {"--yes"}, "", 10, true, 0, 3},
                      Case{"Batched",
                           kRows,
                           {"--yes", "--lote=3", "--on-duplicate", "continue"},
                           "INSERT INTO movcliente (tipo, numero, ano) VALUES ('NC', 1, 2024)"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no driver setting the target goes to the newest SQL Server driver installed, else to the
// one every Windows has: here the stand-in's FreeTDS, registered under Microsoft's names.
TEST(WineTargetDriver, IsTheNewestSqlServerDriverInstalled) {
  if (support::TestServer::target() != support::Target::SqlServer ||
      !support::TestServer::available())
    GTEST_SKIP() << "on the stand-in, through scripts/with-test-db";
  if (!support::WineSetup::available())
    GTEST_SKIP() << "no Windows build or no Wine (./dev build-windows)";
  support::TempDir dir, drivers;
  support::WineSetup wine(drivers);
  writeMdb(dir.file("a.mdb"), kRows);
  const std::string file = wine.windowsPath(dir.file("a.mdb"));
  auto env = wine.envWithout("IMPORTA_SQLOLEDB_DRIVER");
  env["IMPORTA_PASSWORD"] = support::TestServer::password();
  support::TestDatabase db;
  db.execute(
      "CREATE TABLE movcliente (numregisto {serial}, tipo varchar(10), numero integer, ano "
      "integer, "
      "cliente varchar(60), hash_vamor varchar(100))");
  auto import = [&] {
    return support::runProgram(
        support::WineSetup::wine(),
        {IMPORTA_WINDOWS_CLI, "import", file, "-S", support::TestServer::dataSource(), "-U",
         support::TestServer::login(), "-d", db.name(), "--yes", "--on-duplicate=continue"},
        env);
  };
  support::Result r = import();
  EXPECT_EQ(r.status, 3) << "no SQL Server driver is installed yet";
  EXPECT_NE(r.err.find("'SQL Server'"), std::string::npos) << r.err;

  wine.registerDriver("SQL Server", "/nonexistent/sqlsrv32.so");
  wine.registerDriver("ODBC Driver 17 for SQL Server", "libtdsodbc.so");
  r = import();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(db.scalar("SELECT count(*) FROM movcliente").toText(), "4");

  wine.registerDriver("ODBC Driver 18 for SQL Server", "/nonexistent/msodbcsql18.so");
  r = import();
  EXPECT_EQ(r.status, 3) << "18 is chosen over 17";
  EXPECT_NE(r.err.find("msodbcsql18"), std::string::npos) << r.err;
}

// On a console the program's text arrives whole, in the order written, whatever the console's
// code page: printed UTF-8 bytes would come out garbled ("NÃ£o").
TEST(WineConsole, ShowsPortugueseTextInOrder) {
  if (!support::WineSetup::available())
    GTEST_SKIP() << "no Windows build or no Wine (./dev build-windows)";
  support::TempDir dir, drivers;
  support::WineSetup wine(drivers);
  writeMdb(dir.file("a.mdb"), kRows);
  writeMdb(dir.file("vazia.mdb"), "");
  const std::string file = wine.windowsPath(dir.file("a.mdb")),
                    empty = wine.windowsPath(dir.file("vazia.mdb"));
  // script gives the program a terminal, which Wine makes its console; wide, so that no line wraps.
  auto onConsole = [&](const std::string& args) {
    support::Result r = support::runProgram(
        "/usr/bin/script",
        {"-qec",
         "stty cols 400; " + support::WineSetup::wine() + " " + IMPORTA_WINDOWS_CLI + " " + args,
         "/dev/null"},
        wine.env());
    // Wine's console hides the cursor while it writes, and turns tabs into spaces.
    std::string shown = std::regex_replace(r.out, std::regex("\x1b\\[\\?25[lh]|\r"), "");
    return std::regex_replace(shown, std::regex("[ \t]+"), " ");
  };
  EXPECT_EQ(onConsole("import '" + file + "' -S s -U sa -d Tarvonix"),
            "Não definiu o código da empresa!\n");
  EXPECT_EQ(onConsole("inspect '" + file + "' '" + empty + "'"),
            file + " MovCliente 4\nimporta-tabelas: erro: " + empty +
                ": a tabela MovCliente está vazia\n");
}

}  // namespace
