// Multi-row statements within the target's limits: parameters per statement and VALUES rows.
#include <gtest/gtest.h>

#include "MdbWriter.h"
#include "MovClienteFile.h"
#include "ScriptedForm.h"
#include "TempDir.h"
#include "TestDatabase.h"
#include "ThrottledLink.h"
#include "engine/BatchedTransfer.h"
#include "engine/ImportCommand.h"
#include "store/BulkInsert.h"
#include "store/ConnectionString.h"
#include "store/Limits.h"
#include "store/Recordset.h"

namespace engine {
namespace {

TEST(StatementLimits, ABatchedLookupKeepsWithinTheParameterLimit) {
  EXPECT_LE(static_cast<size_t>(BatchedTransfer::kMaxBatch) * 3, store::kMaxParameters);
  EXPECT_EQ(store::kMaxParameters, 2097u) << "2100 less the 3 of sp_prepexec";
}

// Column counts that divide 2100, one that gives more than 1000 rows, one whose statements take
// psqlODBC's every parameter (23 x 326 = 7498), and a wide table.
TEST(StatementLimits, MultiRowInsertsKeepWithinBothLimits) {
  if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
  for (size_t columns : {1u, 2u, 3u, 7u, 23u, 300u}) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    support::TestDatabase db;
    std::string ddl = "CREATE TABLE t (";
    std::vector<std::string> names;
    for (size_t i = 0; i < columns; ++i) {
      names.push_back("c" + std::to_string(i));
      ddl += (i ? ", " : "") + names.back() + " integer";
    }
    db.execute(ddl + ")");
    store::Connection c;
    c.Open(support::targetStringFor(db.name()), "", support::TestServer::password());
    store::Recordset shape;
    shape.Open("select * from t where 1 = 0", c, store::adOpenDynamic, store::adLockOptimistic);
    store::BulkInsert writer(shape, names);
    const size_t limit = c.parameterLimit();
    EXPECT_EQ(limit, support::TestServer::target() == support::Target::Postgres
                         ? store::kMaxParametersPsqlOdbc
                         : store::kMaxParameters);
    const size_t perStatement = writer.maxRowsPerStatement();
    EXPECT_LE(perStatement * columns, limit);
    EXPECT_LE(perStatement, store::kMaxValuesRows);
    EXPECT_EQ(perStatement, std::min(store::kMaxValuesRows, limit / columns))
        << "no smaller than needed";
    std::vector<std::vector<store::Value>> rows(perStatement * 2 + 1,
                                                std::vector<store::Value>(columns, int32_t{7}));
    size_t written = 0;
    writer.write(rows, &written);
    EXPECT_EQ(written, rows.size());
    EXPECT_EQ(db.scalar("select count(*) from t").toText(), std::to_string(rows.size()));
    // What the driver sent: its own procedure arguments included, never past the server's 2100.
    for (const auto& r : db.requests())
      EXPECT_LE(r.params, 2100) << r.proc << " " << r.sql.substr(0, 60);
  }
}

// The largest --lote, and one above it, against the same import row by row.
TEST(StatementLimits, TheLargestBatchEndsLikeRowByRow) {
  if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
  support::TempDir dir;
  std::string err;
  support::MovClienteFile file{.numRegisto = false,
                               .hashVamorLength = 10,
                               .rows = R"(["FT", 5, 2024, "repetido"])",
                               .generateCount = 1500,
                               .generateRow = R"(["FT", "{i}", 2024, "h"])"};
  ASSERT_TRUE(support::makeMdbFromJson(file.json(), dir.file("a.mdb"), &err)) << err;
  for (int batch : {0, 700, 5000}) {
    SCOPED_TRACE("--lote " + std::to_string(batch));
    support::TestDatabase db;
    db.execute(
        "CREATE TABLE movcliente (tipo varchar(10), numero integer, ano integer, hash_vamor "
        "varchar(10))");
    support::ScriptedForm form = support::confirmedImportForm(dir.path(), db.name());
    form.answers = {kYes, kYes};
    ImportCommand command(form);
    command.setBatchSize(batch);
    EXPECT_EQ(command.run(), ImportOutcome::Completed)
        << testing::PrintToString(form.prompts(kCritical));
    EXPECT_EQ(form.prompts(kYesNo).size(), 2u);
    EXPECT_EQ(command.stats().inserted, 1500);
    EXPECT_EQ(db.scalar("select count(*) from movcliente").toText(), "1500");
  }
}

// The columns a company's MovCliente has, every kind of value the import binds among them (two
// dates, Nulls in both, a memo, currency, a Double into a numeric Taxa, a Yes/No), in statements
// of hundreds of rows, thousands of parameters. An Artigo kept as text where the target holds a
// number makes every value go bound as itself: psqlODBC then writes a cast after each parameter,
// and would cut a date's from parameter 1000 on ("$1001::timestam") had the statement not
// written it itself, so that every statement would be refused and written row by row.
TEST(StatementLimits, AFullMovClienteGoesInBatchesWithoutFallingBack) {
  if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
  struct Case {
    const char* what;
    const char* artigo;  // the target's column
  } cases[] = {{"values in their columns' shape", "varchar(20)"},
               {"values bound as themselves", "integer"}};
  support::TempDir dir;
  const std::string json = R"({"tables": [{"name": "MovCliente", "columns": [
      {"name": "NumRegisto", "type": "long", "autonumber": true}, {"name": "Tipo", "type": "text", "length": 10},
      {"name": "Numero", "type": "long"}, {"name": "Ano", "type": "integer"},
      {"name": "Cliente", "type": "text", "length": 60}, {"name": "Artigo", "type": "text", "length": 20},
      {"name": "Quantidade", "type": "integer"}, {"name": "Valor", "type": "currency"},
      {"name": "Data", "type": "datetime"}, {"name": "Vencimento", "type": "datetime"},
      {"name": "Nota", "type": "memo"}, {"name": "Taxa", "type": "double"},
      {"name": "Pago", "type": "boolean"}, {"name": "Hash_Vamor", "type": "text", "length": 100}],
    "rows": [], "generate": {"count": 300, "row": [
      [null, "FT", "{i}", 2024, "Cliente {i}", "{i}", 3, "12.3400", "2024-02-29 10:00:00",
       "2024-03-31 00:00:00", null, 0.23, true, null],
      [null, "FT", "{i}", 2024, "Cliente {i}", "{i}", 3, "12.3400", null, null,
       "Entregue em mão ao sr. {i}", 0.5, false, "h{i}"]]}}]})";
  std::string err;
  ASSERT_TRUE(support::makeMdbFromJson(json, dir.file("a.mdb"), &err)) << err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    support::TestDatabase db;
    db.execute(
        "CREATE TABLE MovCliente (NumRegisto {serial}, Tipo varchar(10), Numero integer, Ano "
        "integer, "
        "Cliente varchar(60), Artigo " +
        std::string(c.artigo) +
        ", Quantidade integer, Valor numeric(19,4), "
        "Data {timestamp}, Vencimento {timestamp}, Nota {text}, Taxa numeric(9,4), Pago integer, "
        "Hash_Vamor varchar(100))");
    support::ScriptedForm form = support::confirmedImportForm(dir.path(), db.name());
    ImportCommand command(form);
    command.setBatchSize(500);
    EXPECT_EQ(command.run(), ImportOutcome::Completed)
        << testing::PrintToString(form.prompts(kCritical));
    EXPECT_EQ(command.stats().inserted, 300);
    EXPECT_EQ(command.stats().fallbacks, 0) << "no statement refused";
    EXPECT_EQ(
        db.scalar(
              "select count(*) from movcliente where data is not null and vencimento is not null "
              "and nota is null and taxa = 0.23 and pago = 1")
            .toText(),
        "150");
    EXPECT_EQ(
        db.scalar("select count(*) from movcliente where data is null and vencimento is null and "
                  "nota is not null and taxa = 0.5 and pago = 0")
            .toText(),
        "150");
    EXPECT_EQ(db.scalar("select nota from movcliente where numero = 298").toText(),
              "Entregue em mão ao sr. 298");
  }
}

// Through a slow link the batched transfer tells its observer (the command line prints a line)
// when a statement took so long that the next ones carry fewer rows; every row still arrives.
TEST(StatementLimits, ASlowLinkIsToldWhenTheStatementsShrink) {
  if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
  support::TempDir dir;
  std::string err;
  support::MovClienteFile file{.generateCount = 36,
                               .generateRow = R"([null, "FT", "{i}", 2024, "h"])"};
  ASSERT_TRUE(support::makeMdbFromJson(file.json(), dir.file("a.mdb"), &err)) << err;
  support::TestDatabase db;
  db.execute(
      "CREATE TABLE movcliente (tipo varchar(10), numero integer, ano integer, hash_vamor "
      "varchar(100))");
  support::ThrottledLink link(4000);
  store::Connection target;
  link.open(target, db.name());
  target.CommandTimeout(5);
  store::Connection source;
  source.Open(store::sourceConnectionString(dir.path(), "a.mdb"));
  struct Shrinks : TransferObserver {
    std::vector<size_t> rows;
    void rowDone(const TransferStats&) override {}
    void statementsShrunk(size_t r) override { rows.push_back(r); }
  } observer;
  support::ScriptedForm form = support::confirmedImportForm(dir.path(), db.name());
  BatchedTransfer transfer(form, source, target, 36);
  transfer.setObserver(&observer);
  EXPECT_EQ(transfer.run(), TransferOutcome::Completed);
  EXPECT_EQ(transfer.stats().inserted, 36);
  ASSERT_FALSE(observer.rows.empty()) << "the first statements took more than a quarter of 5 s";
  for (size_t r : observer.rows) EXPECT_GE(r, 1u);
  EXPECT_EQ(db.scalar("select count(*) from movcliente").toText(), "36");
}

}  // namespace
}  // namespace engine
