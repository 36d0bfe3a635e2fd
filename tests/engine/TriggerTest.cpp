// A target whose trigger refuses some rows: the refused INSERT is rolled back, so each document is
// written once, row by row and batched, however often the import runs.
#include <gtest/gtest.h>

#include <map>

#include "MdbWriter.h"
#include "ScriptedForm.h"
#include "TempDir.h"
#include "TestDatabase.h"
#include "engine/ImportCommand.h"

namespace engine {
namespace {

// Refuses Numero 13, the whole statement with it: THROW on SQL Server, RAISE on PostgreSQL.
void refuseThirteen(support::TestDatabase& db) {
  if (support::TestServer::target() == support::Target::SqlServer) {
    // `inserted` holds all rows of the statement, so the trigger checks a multi-row INSERT as a
    // whole: one row numbered 13 makes THROW undo its neighbours too.
    db.execute(
        "CREATE TRIGGER recusa ON MovCliente AFTER INSERT AS "
        "IF EXISTS (SELECT 1 FROM inserted WHERE Numero = 13) "
        "THROW 50000, 'Documento 13 recusado', 1");
  } else {
    // The function has to exist before the trigger that names it. RETURN NULL is harmless here,
    // since PostgreSQL ignores the result of an AFTER trigger.
    db.execute(
        "CREATE FUNCTION recusa() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF EXISTS (SELECT 1 FROM novas WHERE numero = 13) THEN "
        "RAISE EXCEPTION 'Documento 13 recusado'; END IF; RETURN NULL; END $$");
    // A statement-level trigger with a transition table sees the same set of rows as SQL Server's
    // `inserted`, so both targets refuse alike.
    db.execute(
        "CREATE TRIGGER recusa AFTER INSERT ON movcliente REFERENCING NEW TABLE AS novas "
        "FOR EACH STATEMENT EXECUTE FUNCTION recusa()");
  }
}

TEST(RefusingTrigger, EachDocumentIsWrittenOnceAndTheRefusedOneNever) {
  if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
  support::TempDir dir;
  std::string rows;
  for (int n = 1; n <= 20; ++n)
    rows += (n > 1 ? ", " : "") + std::string("[\"FT\", ") + std::to_string(n) + ", 2024, \"h\"]";
  std::string err;
  ASSERT_TRUE(support::makeMdbFromJson(R"({"tables": [{"name": "MovCliente", "columns": [
      {"name": "Tipo", "type": "text", "length": 10}, {"name": "Numero", "type": "long"},
      {"name": "Ano", "type": "integer"}, {"name": "Hash_Vamor", "type": "text", "length": 10}],
      "rows": [)" + rows + "]}]}",
                                       dir.file("a.mdb"), &err))
      << err;
  // With 5, document 13 can share an INSERT with accepted rows that are rolled back with it; 11
  // and 12, for example, must still end up written.
  for (int batch : {0, 5}) {
    SCOPED_TRACE("--lote " + std::to_string(batch));
    support::TestDatabase db;
    db.execute(
        "CREATE TABLE MovCliente (Tipo varchar(10), Numero integer, Ano integer, "
        "Hash_Vamor varchar(10))");
    refuseThirteen(db);
    support::ScriptedForm form;
    form.folder = dir.path();
    form.tables = {{"MovCliente", "MovCliente", "20"}};
    form.fillValid(support::TestServer::dataSource(), support::TestServer::login(),
                   support::TestServer::password(), db.name());
    // Both runs use the same table, so the second meets documents 1 to 12 already there and must
    // neither duplicate them nor get past 13.
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      // Cleared so that the single critical message expected below is this run's own.
      form.messages.clear();
      form.answers = {kYes};
      ImportCommand command(form);
      command.setBatchSize(batch);
      EXPECT_EQ(command.run(), ImportOutcome::Failed);
      auto errors = form.prompts(kCritical);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find("Documento 13 recusado"), std::string::npos) << errors[0];
      // Counting per Numero lets one comparison catch every deviation: a duplicate counts 2, a
      // lost row lacks its key, and 13 or a later number adds one.
      std::map<long long, int> copies;
      for (auto& r : db.rows("select Numero from MovCliente")) ++copies[std::stoll(r[0].toText())];
      std::map<long long, int> once;
      // Stops at 12, not 20 without 13: the refusal ends the import, so 14 to 20 are not written
      // either.
      for (int n = 1; n <= 12; ++n) once[n] = 1;
      EXPECT_EQ(copies, once);
    }
  }
}

}  // namespace
}  // namespace engine
