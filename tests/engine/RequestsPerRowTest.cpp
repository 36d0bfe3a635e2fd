// Round trips per source row as the SQL Server stand-in saw them through FreeTDS: one lookup
// for every row, one insert more for a new one, nothing left to cancel, few for a batch.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "MdbWriter.h"
#include "MovClienteFile.h"
#include "ScriptedForm.h"
#include "TempDir.h"
#include "TestDatabase.h"
#include "engine/ImportCommand.h"

namespace engine {
namespace {

constexpr int kRows = 40;

struct Trips {
  int total = 0;  // round trips of the import's session after its login
  int lookups = 0, inserts = 0, attentions = 0;
  int maxParams = 0;
};

class RequestsPerRow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (support::TestServer::target() != support::Target::SqlServer)
      GTEST_SKIP() << "counted by the SQL Server stand-in";
    if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
    db_ = std::make_unique<support::TestDatabase>();
    db_->execute(
        "CREATE TABLE movcliente (numregisto {serial}, tipo varchar(10), numero integer, ano "
        "integer, "
        "cliente varchar(60), hash_vamor varchar(100))");
    std::string err;
    support::MovClienteFile file{
        .cliente = true,
        .generateCount = kRows,
        .generateRow = R"([null, "FT", "{i}", 2024, "Cliente {i}", null])"};
    ASSERT_TRUE(support::makeMdbFromJson(file.json(), dir_.file("a.mdb"), &err)) << err;
  }

  // Imports the file once and counts what its own session sent.
  Trips import(int batch) {
    std::set<int> before;
    for (const auto& r : db_->requests()) before.insert(r.conn);
    support::ScriptedForm form = support::confirmedImportForm(dir_.path(), db_->name());
    form.answerWhenScriptEnds = kYes;
    ImportCommand command(form);
    command.setBatchSize(batch);
    EXPECT_EQ(command.run(), ImportOutcome::Completed);
    Trips t;
    std::set<std::pair<int, int>> trips;
    for (const auto& r : db_->requests()) {
      if (before.count(r.conn) || r.kind == "login") continue;
      trips.insert({r.conn, r.request});
      t.maxParams = std::max(t.maxParams, r.params);
      if (r.kind == "attention") ++t.attentions;
      if (r.sql.rfind("select * from MovCliente where Tipo", 0) == 0 ||
          r.sql.rfind("SELECT 0 WHERE", 0) == 0 || r.sql.rfind("SELECT v.i FROM (VALUES", 0) == 0)
        ++t.lookups;
      if (r.sql.rfind("INSERT", 0) == 0) ++t.inserts;
    }
    t.total = static_cast<int>(trips.size());
    return t;
  }

  support::TempDir dir_;
  std::unique_ptr<support::TestDatabase> db_;
};

// The session also takes the import lock, lets it go before the end message and, at its end,
// unprepares its statements.
constexpr int kAroundTheRows = 6;

TEST_F(RequestsPerRow, TwoForANewRowAndOneForAnExistingOne) {
  Trips fresh = import(0);
  EXPECT_EQ(fresh.lookups, kRows);
  EXPECT_EQ(fresh.inserts, kRows);
  EXPECT_EQ(fresh.attentions, 0) << "no lookup left to cancel";
  EXPECT_LE(fresh.total, 2 * kRows + kAroundTheRows);
  RecordProperty("requests_per_new_row", std::to_string(fresh.total / double(kRows)));

  Trips again = import(0);
  EXPECT_EQ(again.lookups, kRows);
  EXPECT_EQ(again.inserts, 0);
  EXPECT_EQ(again.attentions, 0) << "a found lookup is read to its end, not cancelled";
  EXPECT_LE(again.total, kRows + kAroundTheRows);
  RecordProperty("requests_per_existing_row", std::to_string(again.total / double(kRows)));
}

// The first statement of each kind is small, the link's pace unknown yet; the next takes the rest.
TEST_F(RequestsPerRow, ABatchTakesALookupAndAnInsertForAllItsRows) {
  Trips t = import(500);
  EXPECT_EQ(t.lookups, 2);
  EXPECT_EQ(t.inserts, 2);
  EXPECT_EQ(t.attentions, 0);
  EXPECT_LE(t.total, t.lookups + t.inserts + kAroundTheRows + 1 + 2)
      << "the table's shape is read once; a second size of each statement is unprepared";
  EXPECT_LE(t.maxParams, 2100);
}

}  // namespace
}  // namespace engine
