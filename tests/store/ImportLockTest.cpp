// Two imports of one file into one company at once: the target's import lock lets one through.

#include <gtest/gtest.h>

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

TEST(ImportLock, TwoImportsIntoOneCompanyWriteEachDocumentOnce) {
  if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
  support::TestDatabase db;
  db.execute("CREATE TABLE MovCliente (NumRegisto {serial}, Tipo varchar(10), Numero integer, Ano integer, "
             "Cliente varchar(60), Hash_Vamor varchar(100))");
  support::TempDir dir;
  const int kRows = 1500;
  std::string rows;
  for (int i = 1; i <= kRows; ++i)
    rows += (i > 1 ? "," : "") + std::string("[null, \"FT\", ") + std::to_string(i) + ", 2024, \"c\", null]";
  std::string err;
  ASSERT_TRUE(support::makeMdbFromJson(support::MovClienteFile{.cliente = true, .rows = rows}.json(),
                                       dir.file("a.mdb"), &err))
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
  std::thread other([&] { outcomes[1] = engine::ImportCommand(forms[1]).run(); });
  outcomes[0] = engine::ImportCommand(forms[0]).run();
  other.join();

  std::set<std::string> numbers;
  auto written = db.rows("select numero from movcliente");
  for (auto& row : written) numbers.insert(row.at(0).toText());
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
  EXPECT_GE(completed, 1);
}

}  // namespace
}  // namespace store
