// Imports in batches end exactly as row-by-row ones do, case by case.
#include <gtest/gtest.h>

#include "MdbWriter.h"
#include "MovClienteFile.h"
#include "ScriptedForm.h"
#include "TempDir.h"
#include "TestDatabase.h"
#include "engine/ImportCommand.h"

namespace engine {
namespace {

struct Case {
  const char* name;
  const char* targetRows;  // rows the target has before the import
  const char* sourceRows;
  std::deque<int> answers;  // for the duplicate prompts, in order
  size_t rowsAfter;  // what the row-by-row import leaves, checked so the case means something
  size_t rowsAfterOnSqlServer =
      0;                   // where it differs there (a case-insensitive collation); 0 when not
  bool uniqueKey = false;  // the target has a unique index on the key
};

// ctest and failure messages show the case by its name, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// What the operator and the target see of one import.
struct Observed {
  ImportOutcome outcome;
  std::vector<std::string> messages;
  std::vector<std::string> rows;
  long long inserted = 0;
  size_t rowsBefore = 0;
};

Observed importOnce(const Case& c, int batch, bool dryRun = false) {
  support::TempDir dir;
  support::TestDatabase db;
  db.execute(
      "CREATE TABLE movcliente (tipo varchar(10), numero integer, ano integer, cliente varchar(8), "
      "hash_vamor varchar(10))");
  if (c.uniqueKey)
    db.execute("CREATE UNIQUE INDEX movcliente_chave ON movcliente (tipo, numero, ano)");
  if (*c.targetRows) db.execute(std::string("INSERT INTO movcliente VALUES ") + c.targetRows);
  std::string err;
  support::MovClienteFile file{.cliente = true, .hashVamorLength = 10, .rows = c.sourceRows};
  EXPECT_TRUE(support::makeMdbFromJson(file.json(), dir.file("a.mdb"), &err)) << err;
  support::ScriptedForm form = support::confirmedImportForm(dir.path(), db.name());
  for (int a : c.answers) form.answers.push_back(a);
  form.answerWhenScriptEnds = kYes;
  ImportCommand command(form);
  command.setBatchSize(batch);
  command.setDryRun(dryRun);
  Observed r;
  r.rowsBefore = db.rows("select tipo from movcliente").size();
  r.outcome = command.run();
  r.inserted = command.stats().inserted;
  // Each run has a database of its own; a server's message may name it.
  for (auto& m : form.messages) {
    std::string text = std::to_string(m.style) + " " + m.prompt;
    for (size_t p = text.find(db.name()); p != std::string::npos; p = text.find(db.name(), p))
      text.replace(p, db.name().size(), "<db>");
    r.messages.push_back(text);
  }
  for (auto& row : db.rows("select tipo, numero, ano, cliente, hash_vamor from movcliente order by "
                           "tipo, numero, cliente")) {
    std::string line;
    for (auto& v : row) line += (v.IsNull() ? std::string("NULL") : v.toText()) + "|";
    r.rows.push_back(line);
  }
  return r;
}

class BatchedTransferCases : public ::testing::TestWithParam<Case> {};

TEST_P(BatchedTransferCases, EndLikeTheRowByRowTransfer) {
  if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
  const Case& c = GetParam();
  Observed expected = importOnce(c, 0);
  const bool sqlServer = support::TestServer::target() == support::Target::SqlServer;
  ASSERT_EQ(expected.rows.size(),
            sqlServer && c.rowsAfterOnSqlServer ? c.rowsAfterOnSqlServer : c.rowsAfter);
  EXPECT_EQ(expected.inserted, static_cast<long long>(expected.rows.size() - expected.rowsBefore));
  for (int batch : {1, 2, 3, 500}) {
    SCOPED_TRACE("--lote " + std::to_string(batch));
    Observed got = importOnce(c, batch);
    EXPECT_EQ(got.outcome, expected.outcome);
    EXPECT_EQ(got.messages, expected.messages);
    EXPECT_EQ(got.rows, expected.rows) << testing::PrintToString(got.messages);
    EXPECT_EQ(got.inserted, expected.inserted) << "a row counts as inserted once it is written";
  }
  // A dry run writes nothing, so it keeps every key it would have written, batched as well.
  Observed dry = importOnce(c, 0, true);
  for (int batch : {1, 3}) {
    SCOPED_TRACE("--dry-run --lote " + std::to_string(batch));
    Observed got = importOnce(c, batch, true);
    EXPECT_EQ(got.outcome, dry.outcome);
    EXPECT_EQ(got.messages, dry.messages);
    EXPECT_EQ(got.rows, dry.rows);
    EXPECT_EQ(got.inserted, dry.inserted);
  }
}

#define ROW(t, n, c) "[null, \"" t "\", " #n ", 2024, \"" c "\", null]"

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchedTransferCases,
    ::testing::Values(
        Case{"NoDuplicates",
             "",
             ROW("FT", 1, "a") "," ROW("FT", 2, "b") "," ROW("FT", 3, "c") "," ROW(
                 "NC", 1, "d") "," ROW("NC", 2, "e"),
             {},
             5},
        Case{"DuplicatesInsideTheFile",
             "",
             ROW("FT", 1, "a") "," ROW("FT", 2, "b") "," ROW("FT", 1, "c") "," ROW(
                 "FT", 2, "d") "," ROW("FT", 3, "e"),
             {},
             3},
        Case{"DuplicatesInTheTarget",
             "('FT', 2, 2024, 'x', 'h'), ('FT', 4, 2024, 'y', 'h')",
             ROW("FT", 1, "a") "," ROW("FT", 2, "b") "," ROW("FT", 3, "c") "," ROW(
                 "FT", 4, "d") "," ROW("FT", 5, "e"),
             {},
             5},
        Case{"NoAtTheFirstPrompt",
             "('FT', 2, 2024, 'x', 'h')",
             ROW("FT", 1, "a") "," ROW("FT", 2, "b") "," ROW("FT", 3, "c"),
             {kNo},
             2},
        Case{"NoAtAMiddlePrompt",
             "('FT', 2, 2024, 'x', 'h'), ('FT', 4, 2024, 'y', 'h')",
             ROW("FT", 1, "a") "," ROW("FT", 2, "b") "," ROW("FT", 3, "c") "," ROW(
                 "FT", 4, "d") "," ROW("FT", 3, "e") "," ROW("FT", 6, "f"),
             {kYes, kNo},
             4},
        Case{"NoAtTheLastPrompt",
             "('FT', 5, 2024, 'x', 'h')",
             ROW("FT", 1, "a") "," ROW("FT", 2, "b") "," ROW("FT", 5, "c"),
             {kNo},
             3},
        Case{"AnErrorAtAMiddleRow",
             "",
             ROW("FT", 1, "a") "," ROW("FT", 2, "b") "," ROW("FT", 3, "longo demais") "," ROW(
                 "FT", 4, "d") "," ROW("FT", 5, "e"),
             {},
             2},
        Case{"KeysEqualButForCaseAndTrailingSpaces",
             "",
             ROW("FT", 1, "a") "," ROW("ft", 1, "b") "," ROW("FT ", 1, "c") "," ROW(
                 "FT", 2, "d") "," ROW("Ft", 2, "e"),
             {},
             5,
             2},
        Case{"KeysEqualButForCaseWithAUniqueIndex",
             "('ft', 3, 2024, 'x', 'h')",
             ROW("FT", 1, "a") "," ROW("ft", 1, "b") "," ROW("FT ", 1, "c") "," ROW(
                 "FT", 3, "d") "," ROW("NC", 1, "e") "," ROW("nc ", 1, "f"),
             {},
             7,
             3,
             true},
        Case{"ANullNumeroNextToZero",
             "",
             ROW("FT", null, "a") "," ROW("FT", 0, "b") "," ROW("FT", null, "c") "," ROW("FT", 1,
                                                                                         "d"),
             {},
             3},
        Case{"AZeroNumeroBeforeANull",
             "('NC', 0, 2024, 'x', 'h')",
             ROW("FT", 0, "a") "," ROW("FT", null, "b") "," ROW("NC", null, "c") "," ROW("NC", 1,
                                                                                         "d"),
             {},
             3},
        Case{
            "TwoRowsWithANullTipo",
            "",
            R"([null, null, 1, 2024, "a", null], [null, "FT", 1, 2024, "b", null], [null, null, 1, 2024, "c", null])",
            {},
            2},
        Case{"NoAtALooseDuplicate",
             "",
             ROW("FT", 1, "a") "," ROW("ft", 1, "b") "," ROW("FT", 2, "c"),
             {kNo},
             3,
             1},
        // Case outside ASCII and Latin-1, and letters a code page cannot hold, which a collation
        // may find equal; only the server can say.
        Case{
            "LettersOutsideAsciiThatACollationFolds",
            "",
            ROW("Š", 1, "a") "," ROW("š", 1, "b") "," ROW("Œ", 1, "c") "," ROW("œ", 1, "d") "," ROW(
                "Ÿ", 1, "e") "," ROW("ÿ", 1, "f") "," ROW("XΩ", 1, "g") "," ROW("XΣ", 1, "h"),
            {},
            8,
            5},
        // A plain key after one outside ASCII, and the other way round: ß and ss, œ and oe are
        // equal under a Windows collation, É and E under an accent-insensitive one.
        Case{"LigaturesAndAccentsBesideTheirPlainLetters",
             "",
             ROW("ß", 1, "a") "," ROW("ss", 1, "b") "," ROW("oe", 2, "c") "," ROW(
                 "œ", 2, "d") "," ROW("É", 3, "e") "," ROW("E", 3, "f") "," ROW("é", 3, "g"),
             {},
             7,
             6}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace engine
