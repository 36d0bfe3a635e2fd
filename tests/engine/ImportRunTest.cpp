// A whole import against each target: columns and types, excluded columns, keys and prompts.
#include <gtest/gtest.h>

#include "MdbWriter.h"
#include "MovClienteFile.h"
#include "ScriptedForm.h"
#include "TempDir.h"
#include "TestDatabase.h"
#include "engine/ImportCommand.h"

namespace engine {
namespace {

using store::Value;
using support::ScriptedForm;

// This is a piece of JSON that movCliente() puts inside the columns array. Each row given to
// movCliente() must have eleven cells in this same order, with null for the autonumber.
const char* const kColumns = R"(
  {"name": "NumRegisto", "type": "long", "autonumber": true}, {"name": "Tipo", "type": "text", "length": 10},
  {"name": "Numero", "type": "long"}, {"name": "Ano", "type": "integer"}, {"name": "Cliente", "type": "text", "length": 60},
  {"name": "Valor", "type": "currency"}, {"name": "Data", "type": "datetime"}, {"name": "Hash_Vamor", "type": "text", "length": 100},
  {"name": "ID", "type": "long"}, {"name": "Record", "type": "long"}, {"name": "RecordDate", "type": "datetime"})";

// The serial starts at 100 and ID and Record default to -1, values the source rows do not use, so
// a result shows at once whether a column was copied or left to the target. TestDatabase replaces
// the parts in braces for the server in use.
const char* const kTarget =
    "CREATE TABLE MovCliente (NumRegisto {serial:100}, Tipo varchar(10), Numero integer, Ano "
    "integer, "
    "Cliente varchar(60), Valor numeric(19,4), Data {timestamp}, Hash_Vamor varchar(100), "
    "ID integer DEFAULT -1, Record integer DEFAULT -1, RecordDate {timestamp})";

// The database and the form live for the whole test, so a second import() meets the rows of the
// first. A test creates its target table, writes the source with source(), runs import() and then
// reads the result with rows().
class ImportRun : public ::testing::Test {
 protected:
  // The login, password and database name filled in here are working ones; tests that need a
  // failure change one of them afterwards. The target table and the source file are left to each
  // test.
  void SetUp() override {
    if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
    db_ = std::make_unique<support::TestDatabase>();
    form_.folder = dir_.path();
    form_.selected = "a.mdb";
    form_.fillValid(support::TestServer::dataSource(), support::TestServer::login(),
                    support::TestServer::password(), db_->name());
  }

  // Writes the source file and lists its tables as the inspection would.
  void source(const std::string& tablesJson, std::vector<std::string> listed = {"MovCliente"}) {
    std::string err;
    ASSERT_TRUE(
        support::makeMdbFromJson(R"({"tables": [)" + tablesJson + "]}", dir_.file("a.mdb"), &err))
        << err;
    // The list is rebuilt on each call, so a test that writes its source again in a loop does not
    // import the table twice. The listed names are separate from those in the JSON, which lets a
    // test list a table in another case.
    form_.tables.clear();
    for (auto& t : listed) form_.tables.push_back({t, t, "0"});
  }

  // An empty string is valid here and gives a table with columns and no rows.
  static std::string movCliente(const std::string& rows) {
    return std::string(R"({"name": "MovCliente", "columns": [)") + kColumns + R"(], "rows": [)" +
           rows + "]}";
  }

  // The form is reused and not built anew, so a field the test has changed, such as the password,
  // keeps its value. Messages and events are cleared, and the counts in a test therefore refer to
  // its latest run.
  ImportOutcome import(std::deque<int> answers = {}) {
    form_.answers = {kYes};
    for (int a : answers) form_.answers.push_back(a);
    form_.messages.clear();
    form_.events.clear();
    return ImportCommand(form_).run();
  }

  // Each row becomes one line with its cells joined by bars. Null is written as NULL and empty
  // text as nothing, so "1|" means an empty second cell and "1|NULL" a Null one.
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    for (auto& r : db_->rows(sql)) {
      std::string line;
      for (size_t i = 0; i < r.size(); ++i)
        line += (i ? "|" : "") + (r[i].IsNull() ? std::string("NULL") : r[i].toText());
      out.push_back(line);
    }
    return out;
  }

  support::TempDir dir_;
  std::unique_ptr<support::TestDatabase> db_;
  ScriptedForm form_;
};

// The values sit at the edges of their types: the lowest currency amount, its smallest step of
// 0.0001, a leap day, and a date before Access's day zero, 1899-12-30. Access keeps 1899-12-29
// 06:00 as -1.25, one day back and then a quarter of a day forward; plain subtraction would give
// 18:00 on the 28th.
TEST_F(ImportRun, CopiesEachColumnWithItsType) {
  db_->execute(kTarget);
  source(movCliente(R"(
    [null, "FT", 1, 2024, "Álvaro Conceição € º ª", "-922337203685477.5808", "2024-02-29 23:59:59", "h1", 5, 6, "2024-01-01 10:00:00"],
    [null, "FT", 2, 2024, null, "0.0001", "1899-12-29 06:00:00", null, 5, 6, null])"));
  EXPECT_EQ(import(), ImportOutcome::Completed);
  EXPECT_EQ(rows("select * from movcliente order by numero"),
            (std::vector<std::string>{
                "100|FT|1|2024|Álvaro Conceição € º ª|-922337203685477.5808|2024-02-29 "
                "23:59:59|h1|-1|-1|2024-01-01 10:00:00",
                "101|FT|2|2024|NULL|0.0001|1899-12-29 06:00:00||-1|-1|NULL"}))
      << "excluded columns keep their defaults; RecordDate is copied; a Null hash becomes empty";
  EXPECT_EQ(form_.prompts(kInformation), std::vector<std::string>{"Fim do processo de Importação"});
  // The hourglass comes only after the confirmation, and the default pointer is back before the
  // end message is shown, so the operator does not face a busy pointer there.
  EXPECT_EQ(form_.events, (std::vector<std::string>{"message 4", "pointer 11", "pointer 0",
                                                    "message 64", "pointer 0"}));
}

// Quoted names keep their case in PostgreSQL, so NUMREGISTO, Id and record really differ from the
// source's spelling. They have no default and stay Null, while RecordDate is copied although it
// begins with an excluded name. Cliente, Valor and Data exist only in the source and are passed
// over without an error.
TEST_F(ImportRun, ExcludedColumnsAreMatchedInAnyCaseButOnlyWhole) {
  db_->execute(
      "CREATE TABLE movcliente (\"NUMREGISTO\" integer, tipo varchar(10), numero integer, ano "
      "integer, "
      "\"Id\" integer, \"record\" integer, \"RecordDate\" {timestamp}, hash_vamor varchar(100))");
  source(movCliente(R"([null, "FT", 1, 2024, "c", "1", null, "h", 5, 6, "2024-05-06 07:08:09"])"));
  EXPECT_EQ(import(), ImportOutcome::Completed);
  EXPECT_EQ(rows("select * from movcliente"),
            std::vector<std::string>{"NULL|FT|1|2024|NULL|NULL|2024-05-06 07:08:09|h"});
}

// Falta exists only in the target, and that ends the run; the reverse, a source column the target
// lacks, is accepted. MovCliente comes first in the list and is already written by then, and the
// failure in Outra does not take its row back.
TEST_F(ImportRun, ATargetColumnTheSourceLacksEndsTheRunAndKeepsEarlierRows) {
  db_->execute(kTarget);
  db_->execute("CREATE TABLE Outra (Tipo varchar(10), Numero integer, Ano integer, Falta integer)");
  source(
      movCliente(R"([null, "FT", 1, 2024, "c", "1", null, "h", 5, 6, null])") + "," +
          R"({"name": "Outra", "columns": [{"name": "Tipo", "type": "text", "length": 10}, {"name": "Numero", "type": "long"},
               {"name": "Ano", "type": "integer"}, {"name": "Extra", "type": "long"}], "rows": [["NC", 1, 2024, 9]]})",
      {"MovCliente", "Outra"});
  EXPECT_EQ(import(), ImportOutcome::Failed);
  auto errors = form_.prompts(kCritical);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("-2146825023\r", 0), 0u) << errors[0];
  EXPECT_TRUE(form_.prompts(kInformation).empty());
  EXPECT_EQ(form_.lastPointer(), kDefaultPointer);
  EXPECT_EQ(rows("select tipo from movcliente"), std::vector<std::string>{"FT"});
  EXPECT_TRUE(rows("select * from outra").empty());
}

// The list says "movcliente" and the file "MovCliente", yet the table is found and its Null hash
// becomes empty text. In Outra the same Null stays Null.
TEST_F(ImportRun, TheHashRuleAppliesToMovClienteInAnyCaseOnly) {
  db_->execute(
      "CREATE TABLE movcliente (Tipo varchar(10), Numero integer, Ano integer, Hash_Vamor "
      "varchar(100));"
      "CREATE TABLE outra (Tipo varchar(10), Numero integer, Ano integer, Hash_Vamor "
      "varchar(100))");
  const char* cols =
      R"([{"name": "Tipo", "type": "text", "length": 10}, {"name": "Numero", "type": "long"},
                         {"name": "Ano", "type": "integer"}, {"name": "Hash_Vamor", "type": "text", "length": 100}])";
  source(std::string(R"({"name": "MovCliente", "columns": )") + cols +
             R"(, "rows": [["FT", 1, 2024, null], ["FT", 2, 2024, "abc"]]},)" +
             R"({"name": "Outra", "columns": )" + cols + R"(, "rows": [["FT", 1, 2024, null]]})",
         {"movcliente", "Outra"});
  EXPECT_EQ(import(), ImportOutcome::Completed);
  EXPECT_EQ(rows("select numero, hash_vamor from movcliente order by numero"),
            (std::vector<std::string>{"1|", "2|abc"}));
  EXPECT_EQ(rows("select hash_vamor from outra"), std::vector<std::string>{"NULL"});
}

// The target keeps Numero as text while the source has a number, so 1 must match '1', and a Null
// number must match the empty text already stored. O'B is found with its quote and O'X, which is
// not there, is inserted without a prompt.
TEST_F(ImportRun, KeysAreMatchedLiterallyAndShownInThePrompt) {
  db_->execute(
      "CREATE TABLE movcliente (Tipo varchar(10), Numero varchar(10), Ano integer, Hash_Vamor "
      "varchar(100));"
      "INSERT INTO movcliente VALUES ('O''B', '1', 2024, 'x'), ('FT', '', 2024, 'y')");
  source(support::MovClienteFile{
      .numRegisto = false,
      .rows = R"(["O'B", 1, 2024, "novo"], ["FT", null, 2024, "novo"], ["O'X", 1, 2024, "novo"])"}
             .table());
  EXPECT_EQ(import({kYes, kYes}), ImportOutcome::Completed);
  EXPECT_EQ(form_.prompts(kYesNo),
            (std::vector<std::string>{
                "Confirma a Importação?",
                "Documento Já Existente !\r\nO'B / 1 / 2024\r\n\r\nDeseja continuar?",
                "Documento Já Existente !\r\nFT /  / 2024\r\n\r\nDeseja continuar?"}));
  EXPECT_EQ(rows("select tipo, hash_vamor from movcliente order by tipo, hash_vamor"),
            (std::vector<std::string>{"FT|y", "O'B|x", "O'X|novo"}))
      << "existing rows are left as they were";
}

// Row 1 is written, row 2 is already in the target and gets the prompt, and No ends the run there.
// The 2 in the result is the row inserted beforehand, not one from the source. Stopped is an
// outcome of its own, neither Completed nor Failed.
TEST_F(ImportRun, NoAtAPromptStopsWithoutTheEndMessage) {
  db_->execute(kTarget);
  db_->execute("INSERT INTO movcliente (tipo, numero, ano) VALUES ('FT', 2, 2024)");
  source(movCliente(R"([null, "FT", 1, 2024, "a", "1", null, "h", 0, 0, null],
                       [null, "FT", 2, 2024, "b", "1", null, "h", 0, 0, null],
                       [null, "FT", 3, 2024, "c", "1", null, "h", 0, 0, null])"));
  EXPECT_EQ(import({kNo}), ImportOutcome::Stopped);
  EXPECT_TRUE(form_.prompts(kInformation).empty());
  EXPECT_EQ(form_.lastPointer(), kDefaultPointer);
  EXPECT_EQ(rows("select numero from movcliente order by numero"),
            (std::vector<std::string>{"1", "2"}))
      << "the row before the prompt stays; the rows after it are not read";
}

// The first row must be visible to the lookup of the second, so a key repeated within the source
// is caught like one already in the target. Two prompts are the confirmation and one duplicate,
// and the row kept is the first, "a".
TEST_F(ImportRun, TwoRowsWithOneKeyPromptAtTheSecond) {
  db_->execute(kTarget);
  source(movCliente(R"([null, "FT", 1, 2024, "a", "1", null, "h", 0, 0, null],
                       [null, "FT", 1, 2024, "b", "1", null, "h", 0, 0, null])"));
  EXPECT_EQ(import({kYes}), ImportOutcome::Completed);
  EXPECT_EQ(form_.prompts(kYesNo).size(), 2u);
  EXPECT_EQ(form_.prompts(kInformation).size(), 1u) << "Yes at the last row still completes";
  EXPECT_EQ(rows("select cliente from movcliente"), std::vector<std::string>{"a"});
}

// The operator may think for minutes: while a duplicate prompt is open, the lookup that found
// the key holds nothing, so others can change those rows.
TEST_F(ImportRun, TheTargetIsFreeWhileADuplicatePromptIsOpen) {
  db_->execute(kTarget);
  std::string many =
      "INSERT INTO movcliente (tipo, numero, ano, cliente) VALUES ('FT', 1, 2024, 'x')";
  // One row in the opening text and 499 added here make the 500 that the last check counts.
  for (int i = 0; i < 499; ++i) many += ", ('FT', 1, 2024, 'x')";
  db_->execute(many);
  const bool sqlServer = support::TestServer::target() == support::Target::SqlServer;
  if (sqlServer)
    GTEST_SKIP() << "the stand-in takes no row locks, so nothing can hold the target here";
  // The update runs inside the prompt, while the import waits for it to return. If the import held
  // a lock on those rows, both would wait for ever; with this limit the update gives up after two
  // seconds.
  db_->execute("SET lock_timeout = '2s'");
  source(movCliente(R"([null, "FT", 1, 2024, "a", "1", null, "h", 0, 0, null],
                       [null, "FT", 2, 2024, "b", "1", null, "h", 0, 0, null])"));
  int updates = 0;
  // The handler is called for every message, so the prefix lets only the duplicate prompt through
  // and leaves out the confirmation and the end message.
  form_.onMessage = [&](const ScriptedForm::Message& m) {
    if (m.prompt.rfind("Documento", 0) != 0) return;
    db_->execute("UPDATE movcliente SET cliente = 'y' WHERE tipo = 'FT' AND numero = 1");
    ++updates;
  };
  EXPECT_EQ(import({kYes}), ImportOutcome::Completed)
      << testing::PrintToString(form_.prompts(kCritical));
  // Exactly one update shows that the prompt did appear and that the handler ran to its end;
  // without it the test could pass with nothing tried.
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(rows("select count(*) from movcliente where cliente = 'y'"),
            std::vector<std::string>{"500"});
}

// The lookup asks whether the key exists, not how often: two matching rows still give one
// confirmation and one duplicate prompt.
TEST_F(ImportRun, ManyTargetRowsWithTheKeyGiveOnePrompt) {
  db_->execute(kTarget);
  db_->execute(
      "INSERT INTO movcliente (tipo, numero, ano) VALUES ('FT', 1, 2024), ('FT', 1, 2024)");
  source(movCliente(R"([null, "FT", 1, 2024, "a", "1", null, "h", 0, 0, null])"));
  EXPECT_EQ(import({kYes}), ImportOutcome::Completed);
  EXPECT_EQ(form_.prompts(kYesNo).size(), 2u);
}

// The two keys differ only in Tipo, so the first run must take them as separate documents. The
// second run asks once to confirm and once for each row, three in all, and adds nothing.
TEST_F(ImportRun, ASecondRunFindsEveryRowOfTheFirst) {
  db_->execute(kTarget);
  source(movCliente(R"([null, "FT", 1, 2024, "a", "1", null, "h", 0, 0, null],
                       [null, "NC", 1, 2024, "b", "1", null, "h", 0, 0, null])"));
  EXPECT_EQ(import(), ImportOutcome::Completed);
  EXPECT_EQ(import({kYes, kYes}), ImportOutcome::Completed);
  EXPECT_EQ(form_.prompts(kYesNo).size(), 3u);
  EXPECT_EQ(rows("select count(*) from movcliente"), std::vector<std::string>{"2"});
}

// A Null key part is written as Null, so the next run must find it as Null: row by row and
// batched, whichever part is Null and whatever the column's type.
TEST_F(ImportRun, ASecondRunFindsRowsWithNullKeyParts) {
  // Size 0 works row by row, 1 is the smallest batch, and 3 does not divide the five rows evenly.
  // The table is dropped each time because rows from the previous size would turn up as duplicates
  // in the first run.
  for (int batch : {0, 1, 3}) {
    SCOPED_TRACE("--lote " + std::to_string(batch));
    db_->execute("DROP TABLE IF EXISTS movcliente");
    db_->execute(kTarget);
    source(movCliente(R"([null, null, 1, 2024, "a", "1", null, "h", 0, 0, null],
                         [null, "FT", null, 2024, "b", "1", null, "h", 0, 0, null],
                         [null, "FT", 2, null, "c", "1", null, "h", 0, 0, null],
                         [null, null, null, null, "d", "1", null, "h", 0, 0, null],
                         [null, "FT", 3, 2024, "e", "1", null, "h", 0, 0, null])"));
    // Only the confirmation is scripted below; this answers Yes to the duplicate prompts that
    // follow it.
    form_.answerWhenScriptEnds = kYes;
    // import() offers no way to set the batch size, so both runs build the command themselves and
    // must reset the answers and messages by hand.
    ImportCommand first(form_);
    first.setBatchSize(batch);
    form_.answers = {kYes};
    form_.messages.clear();
    EXPECT_EQ(first.run(), ImportOutcome::Completed)
        << testing::PrintToString(form_.prompts(kCritical));
    // Only the confirmation appears, so a Null part matches neither a value nor a row that has its
    // Null elsewhere: the five keys are all different.
    EXPECT_EQ(form_.prompts(kYesNo).size(), 1u);
    ImportCommand second(form_);
    second.setBatchSize(batch);
    form_.answers = {kYes};
    form_.messages.clear();
    EXPECT_EQ(second.run(), ImportOutcome::Completed)
        << testing::PrintToString(form_.prompts(kCritical));
    // A Null part shows as nothing between the slashes. The prompts follow the order of the source
    // rows, and batches must not change that.
    EXPECT_EQ(form_.prompts(kYesNo),
              (std::vector<std::string>{
                  "Confirma a Importação?",
                  "Documento Já Existente !\r\n / 1 / 2024\r\n\r\nDeseja continuar?",
                  "Documento Já Existente !\r\nFT /  / 2024\r\n\r\nDeseja continuar?",
                  "Documento Já Existente !\r\nFT / 2 / \r\n\r\nDeseja continuar?",
                  "Documento Já Existente !\r\n /  / \r\n\r\nDeseja continuar?",
                  "Documento Já Existente !\r\nFT / 3 / 2024\r\n\r\nDeseja continuar?"}));
    // count(column) leaves out Nulls. Each key column is Null in two of the five rows, its own row
    // and the one where all are Null, which gives 3; a Null stored as empty text or zero would
    // give more.
    EXPECT_EQ(rows("select count(*), count(tipo), count(numero), count(ano) from movcliente"),
              std::vector<std::string>{"5|3|3|3"});
  }
}

// A table without rows is not an error: the run completes and the end message appears once.
TEST_F(ImportRun, EmptyTablesGoStraightToTheEndMessage) {
  db_->execute(kTarget);
  source(movCliente(""));
  EXPECT_EQ(import(), ImportOutcome::Completed);
  EXPECT_EQ(form_.prompts(kInformation).size(), 1u);
}

// A signed 16-bit counter ends at 32767, so 32768 entries are one too many. The list names a table
// that exists and has a row, so the zero rows show that the overflow comes before any copying.
TEST_F(ImportRun, MoreTablesThanASixteenBitCounterHoldsOverflowBeforeTheFirst) {
  db_->execute(kTarget);
  source(movCliente(R"([null, "FT", 1, 2024, "a", "1", null, "h", 0, 0, null])"));
  form_.tables.assign(32768, {"MovCliente", "MovCliente", "1"});
  EXPECT_EQ(import(), ImportOutcome::Failed);
  EXPECT_EQ(form_.prompts(kCritical), std::vector<std::string>{"6\rOverflow"});
  EXPECT_EQ(rows("select count(*) from movcliente"), std::vector<std::string>{"0"});
  EXPECT_EQ(form_.lastPointer(), kDefaultPointer);
}

// The wrong password has a text of its own so that the report can be searched for it. The pointer
// must not turn to the hourglass, since the target never opened.
TEST_F(ImportRun, ATargetThatRefusesTheLoginIsReported) {
  db_->execute(kTarget);
  source(movCliente(R"([null, "FT", 1, 2024, "a", "1", null, "h", 0, 0, null])"));
  form_.texts[TextBox::Password] = "errada-sentinela";
  EXPECT_EQ(import(), ImportOutcome::Failed);
  auto errors = form_.prompts(kCritical);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("-2147467259\r", 0), 0u);
  EXPECT_EQ(errors[0].find("errada-sentinela"), std::string::npos);
  for (auto& e : form_.events) EXPECT_NE(e, "pointer 11");
}

// Ten characters and two spaces make the twelve that the length check counts, so the run gets as
// far as connecting. The error then names the ten-character database.
TEST_F(ImportRun, ACompanyCodeWithSpacesAtTheEndsNamesTheTrimmedDatabase) {
  db_->execute(kTarget);
  source(movCliente(R"([null, "FT", 1, 2024, "a", "1", null, "h", 0, 0, null])"));
  std::string name = db_->name();
  form_.texts[TextBox::Codigo] = " " + name.substr(0, 10) + " ";
  EXPECT_EQ(import(), ImportOutcome::Failed) << "a 10-character database does not exist";
  // at(0) throws if there is no message, where [0] would read past the end of an empty list.
  EXPECT_NE(form_.prompts(kCritical).at(0).find(name.substr(0, 10)), std::string::npos);
}

}  // namespace
}  // namespace engine
