// Key texts of every numeric type, alone and through an import on the target.
#include <gtest/gtest.h>

#include <array>
#include <charconv>

#include "MdbWriter.h"
#include "ScriptedForm.h"
#include "TempDir.h"
#include "TestDatabase.h"
#include "engine/ImportCommand.h"

namespace engine {
namespace {

using store::Decimal;
using store::Value;

struct TextCase {
  const char* name;
  Value value;
  const char* text;
};

TEST(KeyText, AWholeNumberOfAnyTypeIsItsDigits) {
  const TextCase cases[] = {
      {"CurrencyWhole", Decimal{"5.0000"}, "5"},
      {"CurrencyWholeNegative", Decimal{"-922337203685477.0000"}, "-922337203685477"},
      {"CurrencyZeroNegative", Decimal{"-0.0000"}, "0"},
      {"CurrencyWithPlaces", Decimal{"-922337203685477.5808"}, "-922337203685477.5808"},
      {"CurrencyWithTrailingZeros", Decimal{"5.2500"}, "5.2500"},
      {"DecimalWhole", Decimal{"12345678901234567890123456789.000000000"},
       "12345678901234567890123456789"},
      {"DecimalWholeNoPoint", Decimal{"-42"}, "-42"},
      {"DecimalLeadingZeros", Decimal{"007.00"}, "7"},
      {"DecimalWithPlaces", Decimal{"-0.0010"}, "-0.0010"},
      {"DoubleWhole", 5.0, "5"},
      {"DoubleWholeNegative", -7.0, "-7"},
      {"DoubleNegativeZero", -0.0, "0"},
      {"DoubleWholeAndLarge", 1e20, "100000000000000000000"},
      {"DoubleWithPlaces", 2.5, "2.5"},
      {"DoubleSmall", 1e-7, "1e-07"},
      {"SingleWhole", 3.0f, "3"},
      {"SingleWholeNegative", -16777216.0f, "-16777216"},
      {"SingleWithPlaces", 0.1f, "0.1"},
      {"Long", int32_t{-2147483647 - 1}, "-2147483648"},
      {"Integer", int16_t{-5}, "-5"},
      {"Null", Value(), ""},
      {"Text", Value("5.0000"), "5.0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.toText(), c.text);
  }
}

// One source type against the target columns that take its values.
struct TargetCase {
  const char* name;
  const char* sourceType;  // the writer's type of Numero and Valor, with its attributes
  const char* json;        // their value
  const char* numeroType;  // the target's key column, which holds the key already
  const char* numero;      // the key as a literal of that column
  const char* valorType;   // the target's value column
  const char* keyText;     // as the prompt shows it
  const char* written;     // Valor as the target holds it, with its type
};

// ctest and failure messages show the case by its name, not its bytes.
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }
template <typename N>
std::string chars(N x) {
  char buf[64];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, x).ptr);
}

// A value with its type, as the target returns it.
struct Typed {
  std::string operator()(std::monostate) const { return "Null"; }
  std::string operator()(const Decimal& d) const { return "decimal " + d.text; }
  std::string operator()(double d) const { return "double " + chars(d); }
  std::string operator()(float f) const { return "single " + chars(f); }
  std::string operator()(int32_t n) const { return "long " + std::to_string(n); }
  template <typename T>
  std::string operator()(const T&) const {
    return "other";
  }
};

std::string typed(const Value& v) { return std::visit(Typed{}, v.data()); }

// An Access Decimal column: exact digits, with four places.
const char* const kDecimal = R"("decimal", "precision": 18, "scale": 4)";

class KeyTextOnTheTarget : public ::testing::TestWithParam<TargetCase> {};

// MovCliente's one row is in the target already; Valores' one row is new.
TEST_P(KeyTextOnTheTarget, TheKeyIsFoundAndTheValueKeepsEveryDigit) {
  if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
  const TargetCase& c = GetParam();
  support::TempDir dir;
  support::TestDatabase db;
  db.execute(std::string("CREATE TABLE movcliente (tipo varchar(10), numero ") + c.numeroType +
             ", ano integer, hash_vamor varchar(10));" +
             "CREATE TABLE valores (tipo varchar(10), numero integer, ano integer, valor " +
             c.valorType + ")");
  db.execute(std::string("INSERT INTO movcliente VALUES ('FT', ") + c.numero + ", 2024, 'x')");
  const std::string key = std::string(
      R"({"name": "Tipo", "type": "text", "length": 10}, {"name": "Ano", "type": "integer"})");
  std::string err;
  ASSERT_TRUE(support::makeMdbFromJson(
      std::string(R"({"tables": [{"name": "MovCliente", "columns": [)") + key + R"(,
        {"name": "Numero", "type": )" +
          c.sourceType + R"(}, {"name": "Hash_Vamor", "type": "text", "length": 10}],
        "rows": [["FT", 2024, )" +
          c.json + R"(, "h"]]},
        {"name": "Valores", "columns": [)" +
          key + R"(, {"name": "Numero", "type": "long"},
        {"name": "Valor", "type": )" +
          c.sourceType + R"(}], "rows": [["NC", 2024, 1, )" + c.json + "]]}]}",
      dir.file("a.mdb"), &err))
      << err;
  support::ScriptedForm form;
  form.folder = dir.path();
  form.tables = {{"MovCliente", "MovCliente", "0"}, {"Valores", "Valores", "0"}};
  form.fillValid(support::TestServer::dataSource(), support::TestServer::login(),
                 support::TestServer::password(), db.name());
  for (int batch : {0, 2}) {
    SCOPED_TRACE("--lote " + std::to_string(batch));
    db.execute("DELETE FROM valores");
    form.messages.clear();
    form.answers = {kYes, kYes};
    ImportCommand command(form);
    command.setBatchSize(batch);
    EXPECT_EQ(command.run(), ImportOutcome::Completed)
        << testing::PrintToString(form.prompts(kCritical));
    EXPECT_EQ(form.prompts(kYesNo),
              (std::vector<std::string>{"Confirma a Importação?",
                                        std::string("Documento Já Existente !\r\nFT / ") +
                                            c.keyText + " / 2024\r\n\r\nDeseja continuar?"}));
    EXPECT_EQ(db.rows("select * from movcliente").size(), 1u);
    auto rows = db.rows("select valor from valores");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(typed(rows[0][0]), c.written);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyTextOnTheTarget,
    ::testing::Values(
        TargetCase{"CurrencyWhole", R"("currency")", R"("5")", "integer", "5", "numeric(19,4)", "5",
                   "decimal 5.0000"},
        TargetCase{"CurrencyWholeNegative", R"("currency")", R"("-922337203685477")", "bigint",
                   "-922337203685477", "numeric(19,4)", "-922337203685477",
                   "decimal -922337203685477.0000"},
        TargetCase{"CurrencyWithPlaces", R"("currency")", R"("-922337203685477.5808")",
                   "numeric(19,4)", "-922337203685477.5808", "numeric(19,4)",
                   "-922337203685477.5808", "decimal -922337203685477.5808"},
        TargetCase{"DecimalWhole", kDecimal, R"("5")", "integer", "5", "numeric(18,4)", "5",
                   "decimal 5.0000"},
        TargetCase{"DecimalWholeNegative", kDecimal, R"("-12")", "integer", "-12", "numeric(18,4)",
                   "-12", "decimal -12.0000"},
        TargetCase{"DecimalWithPlaces", kDecimal, R"("-12345678901234.5678")", "numeric(18,4)",
                   "-12345678901234.5678", "numeric(18,4)", "-12345678901234.5678",
                   "decimal -12345678901234.5678"},
        TargetCase{"DoubleWhole", R"("double")", "5.0", "integer", "5", "float", "5", "double 5"},
        TargetCase{"DoubleWholeNegative", R"("double")", "-7", "integer", "-7", "float", "-7",
                   "double -7"},
        TargetCase{"DoubleWithPlaces", R"("double")", "-2.5", "float", "-2.5", "float", "-2.5",
                   "double -2.5"},
        TargetCase{"SingleWhole", R"("single")", "3", "integer", "3", "real", "3", "single 3"},
        TargetCase{"SingleWithPlaces", R"("single")", "0.5", "real", "0.5", "real", "0.5",
                   "single 0.5"}),
    [](const auto& info) { return info.param.name; });

// Imports the MovCliente of dir's a.mdb into db twice with that --lote, Yes to every prompt;
// how many Yes/No prompts each run showed, its confirmation included.
std::array<size_t, 2> importTwice(const support::TempDir& dir, const support::TestDatabase& db,
                                  int batch) {
  support::ScriptedForm form;
  form.folder = dir.path();
  form.tables = {{"MovCliente", "MovCliente", "0"}};
  form.fillValid(support::TestServer::dataSource(), support::TestServer::login(),
                 support::TestServer::password(), db.name());
  form.answerWhenScriptEnds = kYes;
  std::array<size_t, 2> prompts{};
  for (size_t run = 0; run < prompts.size(); ++run) {
    form.messages.clear();
    ImportCommand command(form);
    command.setBatchSize(batch);
    EXPECT_EQ(command.run(), ImportOutcome::Completed)
        << "run " << run + 1 << ": " << testing::PrintToString(form.prompts(kCritical));
    prompts[run] = form.prompts(kYesNo).size();
  }
  return prompts;
}

// A number key into a text Numero is written as the text the lookup asks for, so that the next
// run finds it (a server would store 5.0000 for a Currency 5 and the lookup ask for 5).
TEST(KeyTextIntoText, ANumberKeyIsWrittenAsItsKeyTextAndFoundByTheNextRun) {
  if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
  struct Case {
    const char* name;
    const char* sourceType;
    const char* json;
    const char* keyText;
  };
  const Case cases[] = {
      {"CurrencyWhole", R"("currency")", R"("5")", "5"},
      {"CurrencyWithPlaces", R"("currency")", R"("5.25")", "5.2500"},
      {"DecimalWhole", kDecimal, R"("-12")", "-12"},
  };
  for (const Case& c : cases) {
    for (int batch : {0, 2}) {
      SCOPED_TRACE(std::string(c.name) + " --lote " + std::to_string(batch));
      support::TempDir dir;
      support::TestDatabase db;
      db.execute(
          "CREATE TABLE movcliente (tipo varchar(10), numero varchar(30), ano integer, "
          "hash_vamor varchar(10))");
      std::string err;
      ASSERT_TRUE(
          support::makeMdbFromJson(std::string(R"({"tables": [{"name": "MovCliente", "columns": [
            {"name": "Tipo", "type": "text", "length": 10}, {"name": "Numero", "type": )") +
                                       c.sourceType + R"(}, {"name": "Ano", "type": "integer"},
            {"name": "Hash_Vamor", "type": "text", "length": 10}],
            "rows": [["FT", )" + c.json +
                                       R"(, 2024, "h"]]}]})",
                                   dir.file("a.mdb"), &err))
          << err;
      EXPECT_EQ(importTwice(dir, db, batch), (std::array<size_t, 2>{1, 2}));
      auto rows = db.rows("select numero from movcliente");
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0][0].toText(), c.keyText);
    }
  }
}

// A key outside the server's code page is compared as its column keeps it: a Unicode column
// keeps it whole, a code-page column as the server converts it (Ω to O, Ł to L, ź to z), and
// either way the next run finds every row the first wrote.
TEST(KeyTextOutsideTheCodePage, IsFoundByTheNextRunInAnyTextColumn) {
  if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
  const bool sqlServer = support::TestServer::target() == support::Target::SqlServer;
  struct Case {
    const char* name;
    const char* tipoType;
    std::vector<std::string> stored;  // Tipo as the target keeps XΩ, Łódź and Ação
  };
  const Case cases[] = {
      {"Unicode", sqlServer ? "nvarchar(10)" : "varchar(10)", {"XΩ", "Łódź", "Ação"}},
      {"CodePage", "varchar(10)",
       sqlServer ? std::vector<std::string>{"XO", "Lódz", "Ação"}
                 : std::vector<std::string>{"XΩ", "Łódź", "Ação"}},
  };
  for (const Case& c : cases) {
    for (int batch : {0, 2}) {
      SCOPED_TRACE(std::string(c.name) + " --lote " + std::to_string(batch));
      support::TempDir dir;
      support::TestDatabase db;
      db.execute(std::string("CREATE TABLE movcliente (tipo ") + c.tipoType +
                 ", numero integer, ano integer, hash_vamor varchar(10))");
      std::string err;
      ASSERT_TRUE(support::makeMdbFromJson(
          R"({"tables": [{"name": "MovCliente", "columns": [
            {"name": "Tipo", "type": "text", "length": 10}, {"name": "Numero", "type": "long"},
            {"name": "Ano", "type": "integer"}, {"name": "Hash_Vamor", "type": "text", "length": 10}],
            "rows": [["XΩ", 1, 2024, "h"], ["Łódź", 2, 2024, "h"], ["Ação", 3, 2024, "h"]]}]})",
          dir.file("a.mdb"), &err))
          << err;
      EXPECT_EQ(importTwice(dir, db, batch), (std::array<size_t, 2>{1, 4}));
      std::vector<std::string> stored;
      for (auto& row : db.rows("select tipo from movcliente order by numero"))
        stored.push_back(row[0].toText());
      EXPECT_EQ(stored, c.stored);
    }
  }
}

}  // namespace
}  // namespace engine
