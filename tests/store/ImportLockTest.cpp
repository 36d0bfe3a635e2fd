// Two imports of one file into one company at once: the target's import lock lets one through.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <thread>

#include "MdbWriter.h"
#include "MovClienteFile.h"
#include "ScriptedForm.h"
#include "TempDir.h"
#include "TestDatabase.h"
#include "engine/ImportCommand.h"
#include "store/Error.h"

namespace store {
namespace {

// Runs whole imports against the test server to check that two imports into one company write each
// document once. The first test races two imports on separate threads. The second starts other
// imports from inside the first one's message callback, on a single thread, so the moment of
// overlap is fixed. Both build a source .mdb, drive ImportCommand through the scripted answers of
// a ScriptedForm, then compare the outcomes with the rows found in MovCliente. Without a test
// server they are skipped.
TEST(ImportLock, TwoImportsIntoOneCompanyWriteEachDocumentOnce) {
  if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
  support::TestDatabase db;
  db.execute(
      "CREATE TABLE MovCliente (NumRegisto {serial}, Tipo varchar(10), Numero integer, Ano "
      "integer, "
      "Cliente varchar(60), Hash_Vamor varchar(100))");
  support::TempDir dir;
  const int kRows = 1500;
  std::string rows;
  // Only Numero differs between rows, so the numbers alone identify the documents in the checks
  // below.
  for (int i = 1; i <= kRows; ++i)
    rows += (i > 1 ? "," : "") + std::string("[null, \"FT\", ") + std::to_string(i) +
            ", 2024, \"c\", null]";
  std::string err;
  ASSERT_TRUE(support::makeMdbFromJson(
      support::MovClienteFile{.cliente = true, .rows = rows}.json(), dir.file("a.mdb"), &err))
      << err;

  support::ScriptedForm forms[2];
  engine::ImportOutcome outcomes[2];
  for (auto& form : forms) {
    form.folder = dir.path();
    form.selected = "a.mdb";
    form.tables = {{"MovCliente", "MovCliente", "0"}};
    form.fillValid(support::TestServer::dataSource(), support::TestServer::login(),
                   support::TestServer::password(), db.name());
    form.answers = {engine::kYes};
    form.answerWhenScriptEnds = engine::kYes;  // a duplicate found by the later import: go on
  }
  // The thread works on its own form and outcome slot, and shares the database and source file
  // with the import below. Its outcome may be read only after the join.
  std::thread other([&] { outcomes[1] = engine::ImportCommand(forms[1]).run(); });
  outcomes[0] = engine::ImportCommand(forms[0]).run();
  other.join();

  std::set<std::string> numbers;
  auto written = db.rows("select numero from movcliente");
  for (auto& row : written) numbers.insert(row.at(0).toText());
  // Both counts are needed. One document written twice would give 1501 rows but still 1500
  // distinct numbers, and a lost one would lower both.
  EXPECT_EQ(written.size(), size_t{kRows});
  EXPECT_EQ(numbers.size(), size_t{kRows});
  int completed = 0;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    if (outcomes[i] == engine::ImportOutcome::Completed) {
      ++completed;
      continue;
    }
    // The one that waited in vain says why, in the error report.
    EXPECT_EQ(outcomes[i], engine::ImportOutcome::Failed);
    auto reports = forms[i].prompts(engine::kCritical);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(kImportRunningText), std::string::npos) << reports[0];
  }
  // Both may complete, if the later import gets the lock in time and finds the documents already
  // there. What may not happen is that both fail.
  EXPECT_GE(completed, 1);
}

// While one import waits for its operator (at a duplicate prompt, then at the end message),
// another into the same company goes through; each document is still written once, since the
// first looks its rows up again once it has the lock back.
TEST(ImportLock, AnImportWaitingForItsOperatorLetsAnotherThrough) {
  if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
  support::TempDir dir;
  const support::MovClienteFile file{.cliente = true,
                                     .generateCount = 6,
                                     .generateRow = R"([null, "FT", "{i}", 2024, "c", null])"};
  std::string err;
  ASSERT_TRUE(support::makeMdbFromJson(file.json(), dir.file("a.mdb"), &err)) << err;
  // With six rows in the file, 500 is more than the whole import and 3 ends a batch at the
  // duplicate row.
  for (int batch : {0, 3, 500}) {
    SCOPED_TRACE("--lote " + std::to_string(batch));
    support::TestDatabase db;
    db.execute(
        "CREATE TABLE MovCliente (NumRegisto {serial}, Tipo varchar(10), Numero integer, Ano "
        "integer, "
        "Cliente varchar(60), Hash_Vamor varchar(100))");
    // Document 3 is already there, so the import has to stop and ask after 1 and 2, with 4 to 6
    // still to come.
    db.execute(
        "INSERT INTO MovCliente (Tipo, Numero, Ano, Cliente) VALUES ('FT', 3, 2024, 'antes')");
    auto form = [&](support::ScriptedForm& f) {
      f.folder = dir.path();
      f.tables = {{"MovCliente", "MovCliente", "0"}};
      f.fillValid(support::TestServer::dataSource(), support::TestServer::login(),
                  support::TestServer::password(), db.name());
      f.answers = {engine::kYes};
      f.answerWhenScriptEnds = engine::kYes;
      f.person = true;
    };
    support::ScriptedForm waiting, atPrompt, atEnd;
    form(waiting);
    form(atPrompt);
    form(atEnd);
    // Besides holding the outcomes, these tell whether the nested import has run yet, so each one
    // starts only once.
    std::optional<engine::ImportOutcome> duringPrompt, duringEnd;
    // The nested import runs to its end inside this callback, before the waiting import gets its
    // answer. It can complete only if the waiting one has let go of the lock.
    waiting.onMessage = [&](const support::ScriptedForm::Message& m) {
      auto other = [&](support::ScriptedForm& f) {
        engine::ImportCommand command(f);
        command.setBatchSize(batch);
        return command.run();
      };
      // The match on document 3 picks the first duplicate prompt and not the opening confirmation,
      // which is also a yes/no question.
      if (m.style == engine::kYesNo && m.prompt.find("FT / 3 /") != std::string::npos &&
          !duringPrompt)
        duringPrompt = other(atPrompt);
      if (m.style == engine::kInformation && !duringEnd) duringEnd = other(atEnd);
    };
    engine::ImportCommand command(waiting);
    command.setBatchSize(batch);
    EXPECT_EQ(command.run(), engine::ImportOutcome::Completed)
        << testing::PrintToString(waiting.prompts(engine::kCritical));
    EXPECT_EQ(duringPrompt, engine::ImportOutcome::Completed)
        << testing::PrintToString(atPrompt.prompts(engine::kCritical));
    EXPECT_EQ(duringEnd, engine::ImportOutcome::Completed)
        << testing::PrintToString(atEnd.prompts(engine::kCritical));
    // The import at the prompt wrote 4 to 6 in the meantime, so when this one resumes it must find
    // them as duplicates and not insert them again.
    EXPECT_EQ(command.stats().inserted, 2) << "1 and 2, before its prompt";
    EXPECT_EQ(waiting.prompts(engine::kYesNo).size(), 1 + 1 + 3u)
        << "the confirmation, 3, and 4 to 6, which the other import wrote meanwhile";
    // A multiset keeps repeats, so a document written twice would show here. The 3 is the row
    // inserted before the imports began.
    std::multiset<std::string> numbers;
    for (auto& row : db.rows("select numero from movcliente")) numbers.insert(row.at(0).toText());
    EXPECT_EQ(numbers, (std::multiset<std::string>{"1", "2", "3", "4", "5", "6"}));
  }
}

}  // namespace
}  // namespace store
