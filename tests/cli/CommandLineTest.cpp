// The command-line program run as the operator would: inspect, import, dry run and its errors.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "MdbWriter.h"
#include "MovClienteFile.h"
#include "TempDir.h"
#include "TestDatabase.h"

namespace cli {
namespace {

// The summary's counts, without the time and rate that follow them.
std::string counts(const std::string& out) {
  // Turns "existentes 0; 0,2 s, 15 linhas/s" into "existentes 0". Each match is replaced, so an
  // output with several summaries and a total is stripped throughout. A note such as "; 1
  // instrução recusada" stays, because it lacks the decimal comma.
  return std::regex_replace(out, std::regex("; [0-9]+,[0-9] s, [0-9]+ linhas/s"), "");
}

// The program under test is the one the build names in IMPORTA_CLI. The tests count on the child
// having no terminal, so a question that no option answers is taken as No.
support::Result run(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {},
                    const std::string& input = "") {
  return support::runProgram(IMPORTA_CLI, args, env, input);
}

// The rows are pasted in as JSON arrays separated by commas; an empty string gives a table without
// rows. The second to fourth values of a row are its key: tipo, numero and ano.
std::string movCliente(const std::string& rows) {
  return support::MovClienteFile{.cliente = true, .rows = rows}.json();
}

// Three different keys, FT/1, FT/2 and NC/1, all of 2024, so a first import finds no duplicate
// among them. The order matters to the tests that stop part of the way through.
const char* const kThreeRows = R"(
    [null, "FT", 1, 2024, "Álvaro", null], [null, "FT", 2, 2024, "Conceição", "h"], [null, "NC", 1, 2024, "Último", null])";

class CommandLine : public ::testing::Test {
 protected:
  // The ASSERT macros return from the function they stand in, which must therefore return void. A
  // file that could not be made is recorded as a failure of the test that called this.
  void write(const std::string& json, const std::string& name = "a.mdb") {
    std::string err;
    ASSERT_TRUE(support::makeMdbFromJson(json, dir_.file(name), &err)) << err;
  }
  // The skip returns from this helper alone, so a caller checks IsSkipped() straight afterwards;
  // going on without a server would use a null db_.
  void startTarget() {
    if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
    db_ = std::make_unique<support::TestDatabase>();
    db_->execute(
        "CREATE TABLE movcliente (numregisto {serial}, tipo varchar(10), numero integer, ano "
        "integer, "
        "cliente varchar(60), hash_vamor varchar(100))");
    // What a company's table has; a test of the notice of its absence drops it.
    db_->execute("CREATE INDEX ix_documento ON movcliente (tipo, numero, ano)");
  }
  // Needs startTarget to have run, since the company is the name of the test database. The extra
  // options come last, and one test counts back from the end to remove some of them.
  std::vector<std::string> importArgs(std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {
        "import",  dir_.file("a.mdb"),           "--server",  support::TestServer::dataSource(),
        "--login", support::TestServer::login(), "--company", db_->name()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  // The password travels in the environment because the program refuses it on the command line.
  std::map<std::string, std::string> password() {
    return {{"IMPORTA_PASSWORD", support::TestServer::password()}};
  }
  std::string count() { return db_->scalar("select count(*) from movcliente").toText(); }

  support::TempDir dir_;
  // Null until startTarget, so the tests that need no server run without one.
  std::unique_ptr<support::TestDatabase> db_;
};

TEST_F(CommandLine, InspectPrintsTheTableList) {
  write(movCliente(kThreeRows));
  // A table without rows counts as nothing to import: status 1 and no line on standard output,
  // where the table with rows gives its name, a tab and its row count.
  write(movCliente(""), "vazia.mdb");
  support::Result r = run({"inspect", dir_.file("a.mdb")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "MovCliente\t3\n");
  EXPECT_EQ(r.err, "");
  r = run({"inspect", dir_.file("vazia.mdb")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

// Each case is refused while its command line is being checked, so no server is needed. "nada.mdb"
// is not created, and the message for it comes with the same status 2 as a misspelt option.
TEST_F(CommandLine, BadCommandLinesExitTwoAndOpenNothing) {
  write(movCliente(kThreeRows));
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "falta o comando"},
      {{"inspect", dir_.file("nada.mdb")}, "não é possível ler o ficheiro"},
      {{"import", dir_.file("a.mdb"), "--bogus"}, "opção desconhecida: --bogus"},
      {{"import", dir_.file("a.mdb"), "--server"}, "falta o valor de --server"},
      {{"import", dir_.file("a.mdb"), "--on-duplicate", "talvez"}, "--on-duplicate aceita"},
      {{"import", dir_.file("a.mdb"), "--password", "x"}, "não se passa na linha de comandos"}};
  for (auto& c : cases) {
    // Names the case in the failure report, as the expectations below are the same lines for all
    // of them.
    SCOPED_TRACE(c.says);
    support::Result r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST_F(CommandLine, ChecksRefuseWithTheWindowsMessagesOrANamedOption) {
  write(movCliente(kThreeRows));
  const std::map<std::string, std::string> anyPassword = {{"IMPORTA_PASSWORD", "x"}};
  // The first two runs have no password and still end in the message for the server or the
  // company, so those checks come before the password is looked for.
  support::Result r =
      run({"import", dir_.file("a.mdb"), "--login", "sa", "--company", "Tarvonix0001"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "importa-tabelas: erro: indique o servidor (--server)\n");
  // "Tarvonix" without digits is what the window's box starts with; it counts as no company given.
  r = run(
      {"import", dir_.file("a.mdb"), "--server", "s", "--login", "sa", "--company", "Tarvonix"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Não definiu o código da empresa!\n");
  r = run(
      {"import", dir_.file("a.mdb"), "--server", "s", "--login", "sa", "--company", "Tarvonix0001"},
      anyPassword);
  EXPECT_EQ(r.status, 2) << "without a terminal the confirmation is answered No";
  EXPECT_EQ(r.err,
            "Confirma a Importação? N\nimporta-tabelas: sem terminal para responder; --yes "
            "confirma a importação\n");
}

TEST_F(CommandLine, WithoutATerminalOrAPasswordItRefusesBeforeConnecting) {
  write(movCliente(kThreeRows));
  // Nothing listens on port 1: a connect would end in the error report (3), not a refusal.
  for (const char* yes : {"--yes", "--dry-run"}) {
    // Other runs with --yes echo the confirmation and its answer. Here the password error is the
    // whole of standard error, so the password is required before that question.
    SCOPED_TRACE(yes);
    support::Result r = run(
        {"import", dir_.file("a.mdb"), "-S", "127.0.0.1,1", "-U", "sa", "-d", "Tarvonix0001", yes});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "importa-tabelas: erro: sem terminal para pedir a password: use --password-stdin ou "
              "IMPORTA_PASSWORD\n");
  }
}

TEST_F(CommandLine, ATargetWithoutAKeyIndexIsToldOnceWithTheStatementThatWouldCreateIt) {
  startTarget();
  if (IsSkipped()) return;
  // SQL Server's DROP INDEX has to name the table; the other target takes the index name alone.
  db_->execute("DROP INDEX ix_documento" +
               std::string(support::TestServer::target() == support::Target::SqlServer
                               ? " ON movcliente"
                               : ""));
  write(movCliente(kThreeRows));
  // This row has the key of the first row in the file, so the run prints one duplicate line. That
  // line shows that the notice comes before the rows.
  db_->execute("INSERT INTO movcliente (tipo, numero, ano) VALUES ('FT', 1, 2024)");
  const std::string notice =
      "importa-tabelas: aviso: a tabela MovCliente do destino não tem índice em (Tipo, Numero, "
      "Ano) e cada "
      "pesquisa lê a tabela inteira; quem administra a base pode criá-lo com: ";
  const std::string statement =
      "CREATE INDEX IX_MovCliente_Documento ON MovCliente (Tipo, Numero, Ano)";
  support::Result r = run(importArgs({"--yes", "--on-duplicate", "continue"}), password());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "Confirma a Importação? S\n" + notice + statement + "\nexistente: FT / 1 / 2024\n")
      << "once, before the first row";
  // The three keys are all in the target by now, so this run has duplicates to tell of as well as
  // the missing index and the confirmation; -q silences all three.
  r = run(importArgs({"--yes", "--on-duplicate", "continue", "-q"}), password());
  EXPECT_EQ(r.err, "") << "quiet: errors only";
  // The program only reads the catalog; the statement it prints is one the server takes.
  db_->execute(statement);
  r = run(importArgs({"--yes", "--on-duplicate", "continue"}), password());
  EXPECT_EQ(r.status, 0) << r.err;
  // Only the notice is looked for, since the confirmation and the duplicates are still printed
  // without -q.
  EXPECT_EQ(r.err.find("aviso"), std::string::npos) << r.err;
}

TEST_F(CommandLine, ImportsAndReportsTheSummary) {
  startTarget();
  if (IsSkipped()) return;
  write(movCliente(kThreeRows));
  // The three runs share one target: the first fills it, the second finds all three keys there,
  // and the third stops at the first of them.
  support::Result r = run(importArgs({"--yes"}), password());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(counts(r.out),
            "Fim do processo de Importação\nResumo: lidos 3, inseridos 3, existentes 0\n");
  EXPECT_EQ(count(), "3");

  r = run(importArgs({"--yes", "--on-duplicate", "continue"}), password());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(counts(r.out),
            "Fim do processo de Importação\nResumo: lidos 3, inseridos 0, existentes 3\n");
  EXPECT_EQ(r.err,
            "Confirma a Importação? S\nexistente: FT / 1 / 2024\nexistente: FT / 2 / "
            "2024\nexistente: NC / 1 / 2024\n")
      << "an answered duplicate is one line";

  // With no --on-duplicate the program asks about the first duplicate and gets No. It stops there,
  // so one row is read, none is inserted and the table keeps its three.
  r = run(importArgs({"--yes"}), password());
  EXPECT_EQ(r.status, 1) << "a prompt without a terminal is answered No";
  EXPECT_EQ(counts(r.out), "Resumo: lidos 1, inseridos 0, existentes 1\n");
  EXPECT_EQ(count(), "3");
}

TEST_F(CommandLine, DryRunWritesNothingAndCountsKeysSeenEarlier) {
  startTarget();
  if (IsSkipped()) return;
  // The target is empty, but the second row repeats the key FT/1/2024 of the first. A dry run has
  // to remember the keys it would have inserted to count 3 read, 2 inserted and 1 existing, as a
  // real run would.
  write(movCliente(
      R"([null, "FT", 1, 2024, "a", null], [null, "FT", 1, 2024, "b", null], [null, "FT", 2, 2024, "c", null])"));
  support::Result r =
      run(importArgs({"--yes", "--dry-run", "--on-duplicate", "continue"}), password());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(counts(r.out),
            "Fim do processo de Importação\nResumo: lidos 3, inseridos 2, existentes 1 (simulação: "
            "nada foi escrito)\n");
  EXPECT_EQ(count(), "0");
}

TEST_F(CommandLine, StopAtTheFirstDuplicate) {
  startTarget();
  if (IsSkipped()) return;
  // The file's second row is already in the target. The run inserts FT/1, stops at FT/2 and does
  // not read NC/1, so 2 are read and 1 inserted. The table then has 2 rows, this one and FT/1.
  db_->execute("INSERT INTO movcliente (tipo, numero, ano) VALUES ('FT', 2, 2024)");
  write(movCliente(kThreeRows));
  support::Result r = run(importArgs({"--yes", "--on-duplicate", "stop"}), password());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(counts(r.out), "Resumo: lidos 2, inseridos 1, existentes 1\n");
  EXPECT_EQ(count(), "2");
}

TEST_F(CommandLine, ThePasswordComesFromStandardInputAndNeverShows) {
  startTarget();
  if (IsSkipped()) return;
  write(movCliente(kThreeRows));
  support::Result r =
      run(importArgs({"--yes", "--password-stdin"}), {}, support::TestServer::password() + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The first run has already inserted the rows, so this one needs an answer for duplicates to end
  // with status 0.
  r = run(importArgs({"--yes", "--password-stdin", "--on-duplicate", "continue"}),
          {{"IMPORTA_PASSWORD", ""}}, support::TestServer::password() + "\n");
  EXPECT_EQ(r.status, 0) << "an empty IMPORTA_PASSWORD does not override --password-stdin: "
                         << r.err;
  // A wrong password, distinctive enough to search for. The server's refusal ends in the error
  // report, status 3, and the text must appear on neither stream, whether it came by standard
  // input or by the environment.
  const std::string sentinel = "sentinela-9X7-nunca-mostrar";
  r = run(importArgs({"--yes", "--password-stdin"}), {}, sentinel + "\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("-2147467259\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(sentinel), std::string::npos);
  EXPECT_EQ(r.out.find(sentinel), std::string::npos);
  r = run(importArgs({"--yes"}), {{"IMPORTA_PASSWORD", sentinel}});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ((r.out + r.err).find(sentinel), std::string::npos);
}

// Returns the file's bytes as they are; a file that cannot be opened gives an empty string. That
// suits both the log's text and the comparison of a source file before and after a run.
std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST_F(CommandLine, EachFileWithoutATableSaysWhy) {
  write(movCliente(""), "vazia.mdb");
  write(
      R"({"tables": [{"name": "Outra", "columns": [{"name": "A", "type": "long"}], "rows": [[1]]}]})",
      "outra.mdb");
  { std::ofstream(dir_.file("texto.mdb")) << "isto não é uma base de dados\n"; }
  // Three ways to have nothing to import: a table without rows, a database without the table and a
  // file that is no database. Both commands must give the same reason after the file's full path.
  struct Case {
    const char* file;
    const char* says;
  } cases[] = {{"vazia.mdb", "a tabela MovCliente está vazia"},
               {"outra.mdb", "a tabela MovCliente não existe"},
               {"texto.mdb", "não é um ficheiro de Access"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    for (const char* command : {"inspect", "import"}) {
      support::Result r =
          run({command, dir_.file(c.file), "-S", "s", "-U", "sa", "-d", "Tarvonix0001"});
      // For inspect, the result checked is that of this second run, which names the file alone.
      if (std::string(command) == "inspect") r = run({command, dir_.file(c.file)});
      // The exact status is left open here; the test is about the message.
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.err.find("importa-tabelas: erro: " + dir_.file(c.file) + ": " + c.says),
                std::string::npos)
          << command << ": " << r.err;
    }
  }
}

TEST_F(CommandLine, AFileNamedOnTheLineIsTakenWhateverItsExtension) {
  // The window lists only *.mdb files, but a file given by name is judged by its content.
  write(movCliente(kThreeRows), "vendas.dat");
  support::Result r = run({"inspect", dir_.file("vendas.dat")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "MovCliente\t3\n");
  r = run({"import", dir_.file("vendas.dat"), "-S", "s", "-U", "sa", "-d", "Tarvonix0001"},
          {{"IMPORTA_PASSWORD", "x"}});
  // A match at position 0 means that the output starts with this text; what follows the answer is
  // not compared.
  EXPECT_EQ(r.err.rfind("Confirma a Importação? N\n", 0), 0u)
      << "the checks pass the file and reach the confirmation";
}

TEST_F(CommandLine, UnreadableEntriesInTheFoldersAreSkipped) {
  write(movCliente(kThreeRows));
  // Three neighbours that cannot be read as files: a link to itself, a link to a path that does
  // not exist and a folder with no permissions. Inspecting a.mdb must neither fail nor mention
  // them. The folder gets its permissions back at the end, so that it can be removed with the
  // rest.
  ASSERT_EQ(::symlink("laco.mdb", dir_.file("laco.mdb").c_str()), 0);
  ASSERT_EQ(::symlink("/nao/existe.mdb", dir_.file("partida.mdb").c_str()), 0);
  ::mkdir(dir_.file("fechada.mdb").c_str(), 0);
  support::Result r = run({"inspect", dir_.file("a.mdb")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "MovCliente\t3\n");
  ::chmod(dir_.file("fechada.mdb").c_str(), 0700);
}

TEST_F(CommandLine, TheLogRecordsEveryRowOfACompletedAndAStoppedRun) {
  startTarget();
  if (IsSkipped()) return;
  // The type "FT,X" contains the separator, so its field must be quoted in the log or the line
  // would read as six columns.
  write(movCliente(
      R"([null, "FT", 1, 2024, "a", null], [null, "FT,X", 2, 2024, "b", null], [null, "NC", 1, 2024, "c", null])"));
  const std::string log = dir_.file("registo.csv");
  const std::string file = dir_.file("a.mdb");
  support::Result r = run(importArgs({"--yes", "--log", log}), password());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(log),
            "ficheiro,tipo,numero,ano,resultado\n"
            "a.mdb,FT,1,2024,inserido\na.mdb,\"FT,X\",2,2024,inserido\na.mdb,NC,1,2024,inserido\n");
  // Leaves only the third row's key in the target. The next run inserts the first two again and
  // stops at NC/1, which is logged as "parado".
  db_->execute("DELETE FROM movcliente WHERE tipo <> 'NC'");
  // The options are written with "=" this time, so both spellings are covered. The log holds one
  // header and three lines again: a run replaces the file and does not add to it.
  r = run(importArgs({"--yes", "--log=" + log, "--on-duplicate=stop"}), password());
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(slurp(log),
            "ficheiro,tipo,numero,ano,resultado\n"
            "a.mdb,FT,1,2024,inserido\na.mdb,\"FT,X\",2,2024,inserido\na.mdb,NC,1,2024,parado\n");
  // The stopped run put the first two keys back, so this dry run finds all three in the target. A
  // dry run writes its log even though it leaves the target alone.
  r = run(importArgs({"--yes", "--log", log, "-n", "--on-duplicate", "continue"}), password());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      slurp(log),
      "ficheiro,tipo,numero,ano,resultado\n"
      "a.mdb,FT,1,2024,existente\na.mdb,\"FT,X\",2,2024,existente\na.mdb,NC,1,2024,existente\n");
}

// A batch the target refuses for one row's data is written again row by row, and the run says so.
TEST_F(CommandLine, ABatchWrittenAgainRowByRowIsCountedAndLogged) {
  startTarget();
  if (IsSkipped()) return;
  // The table is made again with cliente NOT NULL, so that the target itself refuses the third
  // row. The new table has no index, hence no comparison of the whole of standard error.
  db_->execute("DROP TABLE movcliente");
  db_->execute(
      "CREATE TABLE movcliente (numregisto {serial}, tipo varchar(10), numero integer, ano "
      "integer, "
      "cliente varchar(60) NOT NULL, hash_vamor varchar(100))");
  write(movCliente(R"([null, "FT", 1, 2024, "a", null], [null, "FT", 2, 2024, "b", null],
                      [null, "FT", 3, 2024, null, null], [null, "FT", 4, 2024, "d", null])"));
  const std::string log = dir_.file("registo.csv");
  // A batch of 10 takes all four rows in one statement, and the null in the third makes the target
  // refuse it. Repeated singly, rows 1 and 2 go in and row 3 fails, which ends the run before row
  // 4: 4 read, 2 inserted, status 3.
  support::Result r = run(importArgs({"--yes", "--lote", "10", "--log", log}), password());
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(counts(r.out),
            "Resumo: lidos 4, inseridos 2, existentes 0; 1 instrução recusada e repetida linha a "
            "linha\n");
  // A regular file's lines are settled in place, so the rows written alone read "inserido"; those
  // whose insert did not go through stay "pendente", as after any failed insert.
  EXPECT_EQ(slurp(log),
            "ficheiro,tipo,numero,ano,resultado\n"
            "a.mdb,FT,1,2024,inserido\na.mdb,FT,2,2024,inserido\n"
            "a.mdb,FT,3,2024,pendente\na.mdb,FT,4,2024,pendente\n");
  EXPECT_EQ(count(), "2");
}

TEST_F(CommandLine, SeveralFilesEachWithASummaryAndATotalStoppingAtTheFirstThatDoesNotComplete) {
  startTarget();
  if (IsSkipped()) return;
  // The keys of a.mdb and b.mdb do not overlap, so the first run completes both. c.mdb starts with
  // a key that a.mdb will have inserted, and d.mdb has a new one that must not arrive.
  write(movCliente(R"([null, "FT", 1, 2024, "a", null], [null, "FT", 2, 2024, "b", null])"),
        "a.mdb");
  write(movCliente(R"([null, "NC", 1, 2024, "c", null])"), "b.mdb");
  write(movCliente(R"([null, "FT", 1, 2024, "d", null], [null, "ND", 9, 2024, "e", null])"),
        "c.mdb");
  write(movCliente(R"([null, "ND", 5, 2024, "f", null])"), "d.mdb");
  const std::string log = dir_.file("registo.csv");
  std::vector<std::string> a = {"import",
                                dir_.file("a.mdb"),
                                dir_.file("b.mdb"),
                                "-S",
                                support::TestServer::dataSource(),
                                "-U",
                                support::TestServer::login(),
                                "-d",
                                db_->name(),
                                "-y",
                                "-q",
                                "--log",
                                log};
  support::Result r = run(a, password());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(counts(r.out), "Resumo de " + dir_.file("a.mdb") +
                               ": lidos 2, inseridos 2, existentes 0\n"
                               "Resumo de " +
                               dir_.file("b.mdb") +
                               ": lidos 1, inseridos 1, existentes 0\n"
                               "Total (2 de 2 ficheiros): lidos 3, inseridos 3, existentes 0\n");
  EXPECT_EQ(r.err, "") << "quiet: only errors and the summaries";
  // The same command line with the other two files. With stop, the first row of c.mdb ends the
  // run: d.mdb gets no summary, the total says 1 of 2 files, and the log has the one stopped row.
  a[1] = dir_.file("c.mdb");
  a[2] = dir_.file("d.mdb");
  a.push_back("--on-duplicate=stop");
  r = run(a, password());
  EXPECT_EQ(r.status, 1) << "the status of the file that stopped";
  EXPECT_EQ(counts(r.out), "Resumo de " + dir_.file("c.mdb") +
                               ": lidos 1, inseridos 0, existentes 1\n"
                               "Total (1 de 2 ficheiros): lidos 1, inseridos 0, existentes 1\n");
  EXPECT_EQ(count(), "3") << "nothing of the file after the stop";
  EXPECT_EQ(slurp(log), "ficheiro,tipo,numero,ano,resultado\nc.mdb,FT,1,2024,parado\n");
}

TEST_F(CommandLine, TheSummaryGivesTheTimeAndRate) {
  startTarget();
  if (IsSkipped()) return;
  write(movCliente(kThreeRows));
  support::Result r = run(importArgs({"--yes", "--quiet"}), password());
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole output has to match, so --quiet also leaves out the line that announces the end of
  // the import. The figures vary from run to run and only their form is checked: one decimal after
  // a comma and a whole number of rows.
  EXPECT_TRUE(std::regex_match(
      r.out,
      std::regex("Resumo: lidos 3, inseridos 3, existentes 0; [0-9]+,[0-9] s, [0-9]+ linhas/s\n")))
      << r.out;
  EXPECT_EQ(r.err, "");
}

// The log is never one of the files read, by whatever name or link it is given: the run is
// refused before anything is opened, server or file, and the source keeps every byte.
TEST_F(CommandLine, ALogThatIsOneOfTheSourcesIsRefusedAndTheSourceKeepsEveryByte) {
  write(movCliente(kThreeRows));
  write(movCliente(kThreeRows), "b.mdb");
  const std::string source = dir_.file("a.mdb");
  // Taken before the links are made and compared after every case. Opening the log for writing
  // would empty the source, so even a run that ends in an error must not get that far.
  const std::string good = slurp(source);
  ASSERT_EQ(::symlink(source.c_str(), dir_.file("ligacao.csv").c_str()), 0);
  // A hard link is a second name with nothing to resolve, so comparing resolved paths would not
  // find it; the two names share only the file's identity on its device.
  ASSERT_EQ(::link(source.c_str(), dir_.file("outro-nome.csv").c_str()), 0);
  // The last part of the folder's path, used below to go up and back down:
  // folder/../folder/./a.mdb is the same file written differently.
  const std::string folder = dir_.path().substr(dir_.path().rfind('/') + 1);
  // Nothing listens on port 1, so status 2 instead of 3 shows that the refusal comes before a
  // connection is tried.
  const std::vector<std::string> target = {"-S", "127.0.0.1,1",  "-U", "sa",
                                           "-d", "Tarvonix0001", "-y"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"the same path", {"import", source, "--log", source}},
      {"a symbolic link", {"import", source, "--log", dir_.file("ligacao.csv")}},
      {"a hard link, dry run", {"import", source, "-n", "--log", dir_.file("outro-nome.csv")}},
      {"another spelling", {"import", source, "--log", dir_.path() + "/../" + folder + "/./a.mdb"}},
      {"the second file",
       {"import", dir_.file("b.mdb"), source, "--log=" + dir_.file("ligacao.csv")}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), target.begin(), target.end());
    support::Result r = run(args, {{"IMPORTA_PASSWORD", "x"}});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("é um dos ficheiros a importar"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // Compared inside EXPECT_TRUE so that a failure does not print two whole database files.
    EXPECT_TRUE(slurp(source) == good) << "the source was written";
  }
}

// A log that cannot be written ends the run in the error report, whether its header or a
// later line fails; no row is written that the log could not name first.
TEST_F(CommandLine, ALogThatCannotBeWrittenEndsTheRunInTheErrorReport) {
  write(movCliente(kThreeRows));
  // Writes to /dev/full fail as on a full disk. The server named cannot be reached either, yet the
  // report is about the log, so its header is written before the connection. This half needs no
  // server and runs even where the rest is skipped.
  support::Result r = run({"import", dir_.file("a.mdb"), "-S", "127.0.0.1,1", "-U", "sa", "-d",
                           "Tarvonix0001", "-y", "--log", "/dev/full"},
                          {{"IMPORTA_PASSWORD", "x"}});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("importa-tabelas: erro: não é possível escrever o registo /dev/full: "),
            std::string::npos)
      << r.err;

  startTarget();
  if (IsSkipped()) return;
  // Forty rows with different keys, enough to outgrow the size limit set below.
  write(support::MovClienteFile{.cliente = true,
                                .generateCount = 40,
                                .generateRow = R"([null, "FT", "{i}", 2024, "c{i}", null])"}
            .json());
  const std::string log = dir_.file("registo.csv");
  for (const char* batch : {"0", "4"}) {
    SCOPED_TRACE(batch);
    // The second turn uses the same keys; rows left by the first would be duplicates and would
    // spoil the count.
    db_->execute("DELETE FROM movcliente");
    // prlimit caps the files the program may write at 300 bytes. The header takes 35 and a row's
    // line about 25, so some ten of the forty rows fit before a write fails. Going over the cap
    // also raises SIGXFSZ, which ends a process by default, so status 3 means that the program
    // outlived it.
    std::vector<std::string> args = {"--fsize=300", "--", IMPORTA_CLI};
    for (auto& a : importArgs({"--yes", "--lote", batch, "--log", log})) args.push_back(a);
    // "0" stands for a run without --lote. The arguments end in --lote, 0, --log and the path, so
    // this removes the first two of those four and keeps the log.
    if (std::string(batch) == "0") args.erase(args.end() - 4, args.end() - 2);
    r = support::runProgram("/usr/bin/prlimit", args, password());
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("não é possível escrever o registo " + log + ": "), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("Fim do processo"), std::string::npos) << r.out;
    // Counts the lines that end in the nine characters ",inserido". Lines in another state, or cut
    // short by the limit, do not count.
    std::stringstream lines(slurp(log));
    long long inserted = 0;
    for (std::string line; std::getline(lines, line);)
      if (line.size() > 9 && line.compare(line.size() - 9, 9, ",inserido") == 0) ++inserted;
    // Without this the comparison below would also hold for a run that wrote nothing at all.
    EXPECT_GT(inserted, 0);
    EXPECT_EQ(std::to_string(inserted), count())
        << "every row written, and only those, is logged as inserted";
  }
}

}  // namespace
}  // namespace cli
