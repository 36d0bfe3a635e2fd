#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "ChildProcess.h"
#include "MdbWriter.h"
#include "TempDir.h"
#include "TestDatabase.h"

namespace cli {
namespace {

support::Result run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                    const std::string& input = "") {
  return support::runProgram(IMPORTA_CLI, args, env, input);
}

std::string movCliente(const std::string& rows) {
  return R"({"tables": [{"name": "MovCliente", "columns": [{"name": "NumRegisto", "type": "long", "autonumber": true},
    {"name": "Tipo", "type": "text", "length": 10}, {"name": "Numero", "type": "long"}, {"name": "Ano", "type": "integer"},
    {"name": "Cliente", "type": "text", "length": 60}, {"name": "Hash_Vamor", "type": "text", "length": 100}],
    "rows": [)" + rows + "]}]}";
}

const char* const kThreeRows = R"(
    [null, "FT", 1, 2024, "Álvaro", null], [null, "FT", 2, 2024, "Conceição", "h"], [null, "NC", 1, 2024, "Último", null])";

class CommandLine : public ::testing::Test {
 protected:
  void write(const std::string& json, const std::string& name = "a.mdb") {
    std::string err;
    ASSERT_TRUE(support::makeMdbFromJson(json, dir_.file(name), &err)) << err;
  }
  void startTarget() {
    if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
    db_ = std::make_unique<support::TestDatabase>();
    db_->execute("CREATE TABLE movcliente (numregisto {serial}, tipo varchar(10), numero integer, ano integer, "
                 "cliente varchar(60), hash_vamor varchar(100))");
  }
  std::vector<std::string> importArgs(std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"import", dir_.file("a.mdb"), "--server", support::TestServer::dataSource(),
                                  "--login", support::TestServer::login(), "--company", db_->name()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  std::map<std::string, std::string> password() { return {{"IMPORTA_PASSWORD", support::TestServer::password()}}; }
  std::string count() { return db_->scalar("select count(*) from movcliente").toText(); }

  support::TempDir dir_;
  std::unique_ptr<support::TestDatabase> db_;
};

TEST_F(CommandLine, InspectPrintsTheTableList) {
  write(movCliente(kThreeRows));
  write(movCliente(""), "vazia.mdb");
  support::Result r = run({"inspect", dir_.file("a.mdb")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "MovCliente\t3\n");
  EXPECT_EQ(r.err, "");
  r = run({"inspect", dir_.file("vazia.mdb")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST_F(CommandLine, BadCommandLinesExitTwoAndOpenNothing) {
  write(movCliente(kThreeRows));
  struct Case { std::vector<std::string> args; const char* says; } cases[] = {
      {{}, "uso:"},
      {{"inspect", dir_.file("nada.mdb")}, "não é possível ler o ficheiro"},
      {{"import", dir_.file("a.mdb"), "--bogus"}, "opção desconhecida: --bogus"},
      {{"import", dir_.file("a.mdb"), "--server"}, "falta o valor de --server"},
      {{"import", dir_.file("a.mdb"), "--on-duplicate", "talvez"}, "--on-duplicate aceita"},
      {{"import", dir_.file("a.mdb"), "--password", "x"}, "não se passa na linha de comandos"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.says);
    support::Result r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST_F(CommandLine, ChecksRefuseWithTheWindowsMessagesOrANamedOption) {
  write(movCliente(kThreeRows));
  support::Result r = run({"import", dir_.file("a.mdb"), "--login", "sa", "--company", "Tarvonix0001"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "importa-tabelas: erro: indique o servidor (--server)\n");
  r = run({"import", dir_.file("a.mdb"), "--server", "s", "--login", "sa", "--company", "Tarvonix"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Não definiu o código da empresa!\n");
  r = run({"import", dir_.file("a.mdb"), "--server", "s", "--login", "sa", "--company", "Tarvonix0001"});
  EXPECT_EQ(r.status, 2) << "without a terminal the confirmation is answered No";
  EXPECT_EQ(r.err, "Confirma a Importação? N\n");
}

TEST_F(CommandLine, ImportsAndReportsTheSummary) {
  startTarget();
  if (IsSkipped()) return;
  write(movCliente(kThreeRows));
  support::Result r = run(importArgs({"--yes"}), password());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Fim do processo de Importação\nResumo: lidos 3, inseridos 3, existentes 0\n");
  EXPECT_EQ(count(), "3");

  r = run(importArgs({"--yes", "--on-duplicate", "continue"}), password());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Fim do processo de Importação\nResumo: lidos 3, inseridos 0, existentes 3\n");
  EXPECT_NE(r.err.find("Documento Já Existente !\nFT / 1 / 2024\n\nDeseja continuar? S\n"), std::string::npos) << r.err;

  r = run(importArgs({"--yes"}), password());
  EXPECT_EQ(r.status, 1) << "a prompt without a terminal is answered No";
  EXPECT_EQ(r.out, "Resumo: lidos 1, inseridos 0, existentes 1\n");
  EXPECT_EQ(count(), "3");
}

TEST_F(CommandLine, DryRunWritesNothingAndCountsKeysSeenEarlier) {
  startTarget();
  if (IsSkipped()) return;
  write(movCliente(R"([null, "FT", 1, 2024, "a", null], [null, "FT", 1, 2024, "b", null], [null, "FT", 2, 2024, "c", null])"));
  support::Result r = run(importArgs({"--yes", "--dry-run", "--on-duplicate", "continue"}), password());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Fim do processo de Importação\nResumo: lidos 3, inseridos 2, existentes 1\n");
  EXPECT_EQ(count(), "0");
}

TEST_F(CommandLine, StopAtTheFirstDuplicate) {
  startTarget();
  if (IsSkipped()) return;
  db_->execute("INSERT INTO movcliente (tipo, numero, ano) VALUES ('FT', 2, 2024)");
  write(movCliente(kThreeRows));
  support::Result r = run(importArgs({"--yes", "--on-duplicate", "stop"}), password());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Resumo: lidos 2, inseridos 1, existentes 1\n");
  EXPECT_EQ(count(), "2");
}

TEST_F(CommandLine, ThePasswordComesFromStandardInputAndNeverShows) {
  startTarget();
  if (IsSkipped()) return;
  write(movCliente(kThreeRows));
  support::Result r = run(importArgs({"--yes", "--password-stdin"}), {}, support::TestServer::password() + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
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

}  // namespace
}  // namespace cli
