// A value its target column cannot hold exactly ends the import in the error report, in both
// modes, where the server would round or cut it in silence; a value it holds exactly goes in.
#include <gtest/gtest.h>

#include "MdbWriter.h"
#include "ScriptedForm.h"
#include "TempDir.h"
#include "TestDatabase.h"
#include "engine/ImportCommand.h"

namespace engine {
namespace {

struct Case {
  const char* name;
  const char* sourceType;  // the Access column's type
  const char*
      targetType;      // the target column's, {timestamp} and {serial} as TestDatabase reads them
  const char* value;   // the source cell, as the writer's JSON
  const char* stored;  // what the target keeps, or nullptr when the value must be refused
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ExactValues : public ::testing::TestWithParam<std::tuple<Case, int>> {};

TEST_P(ExactValues, AreWrittenOrRefusedNeverRounded) {
  if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
  const auto& [c, batch] = GetParam();
  support::TempDir dir;
  support::TestDatabase db;
  db.execute(std::string("CREATE TABLE MovCliente (Tipo varchar(10), Numero integer, Ano integer, "
                         "Hash_Vamor varchar(10), "
                         "Valor ") +
             c.targetType + ")");
  // A good row before the one under test: row by row it stays, and a batch falls back to single
  // rows to keep it.
  std::string json =
      std::string(R"({"tables": [{"name": "MovCliente", "columns": [)") +
      R"({"name": "Tipo", "type": "text", "length": 10}, {"name": "Numero", "type": "long"}, )" +
      R"({"name": "Ano", "type": "integer"}, {"name": "Hash_Vamor", "type": "text", "length": 10}, )" +
      R"({"name": "Valor", "type": ")" + c.sourceType +
      R"("}], "rows": [["FT", 1, 2024, null, null], ["FT", 2, 2024, null, )" + c.value + "]]}]}";
  std::string err;
  ASSERT_TRUE(support::makeMdbFromJson(json, dir.file("a.mdb"), &err)) << err;
  support::ScriptedForm form = support::confirmedImportForm(dir.path(), db.name());
  ImportCommand command(form);
  command.setBatchSize(batch);
  ImportOutcome outcome = command.run();
  auto rows = db.rows("select numero, valor from movcliente order by numero");
  if (c.stored) {
    EXPECT_EQ(outcome, ImportOutcome::Completed) << testing::PrintToString(form.prompts(kCritical));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][1].toText(), c.stored);
    return;
  }
  EXPECT_EQ(outcome, ImportOutcome::Failed);
  auto errors = form.prompts(kCritical);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("[22003] O valor "), std::string::npos) << errors[0];
  // PostgreSQL names the column as it folded it.
  EXPECT_TRUE(
      errors[0].find(" não cabe exactamente na coluna Valor do destino") != std::string::npos ||
      errors[0].find(" não cabe exactamente na coluna valor do destino") != std::string::npos)
      << errors[0];
  ASSERT_EQ(rows.size(), 1u) << "only the row before";
  EXPECT_EQ(rows[0][0].toText(), "1");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExactValues,
    ::testing::Combine(
        ::testing::Values(
            Case{"CurrencyFractionIntoInteger", "currency", "integer", R"("1.25")", nullptr},
            Case{"CurrencyWholeIntoInteger", "currency", "integer", R"("-7")", "-7"},
            Case{"DoubleFractionIntoInteger", "double", "integer", "0.5", nullptr},
            Case{"DoubleWholeIntoSmallint", "double", "smallint", "12", "12"},
            Case{"CurrencyPlacesPastTheScale", "currency", "numeric(10,2)", R"("1.2345")", nullptr},
            Case{"CurrencyZerosPastTheScale", "currency", "numeric(10,2)", R"("1.2300")", "1.23"},
            Case{"DoubleIntoDecimal", "double", "numeric(10,4)", "0.23", "0.2300"},
            Case{"DoubleTooFineForDecimal", "double", "numeric(10,4)", "0.00001", nullptr},
            Case{"ATimeIntoADate", "datetime", "date", R"("2024-03-01 10:00:00")", nullptr},
            Case{"MidnightIntoADate", "datetime", "date", R"("2024-03-01")",
                 "2024-03-01 00:00:00"}),
        ::testing::Values(0, 500)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_Lote" : "_RowByRow");
    });

}  // namespace
}  // namespace engine
