// Access 97 (Jet 3) files: read exactly as written, walked whole, or refused where libmdb
// would alter their text.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "MdbWriter.h"
#include "TempDir.h"
#include "store/Connection.h"
#include "store/ConnectionString.h"
#include "store/Error.h"
#include "store/Recordset.h"
#include "store/reader/ReaderProtocol.h"

namespace store {

// Writes Access 97 files from JSON, reads them back through Connection and Recordset, and compares
// values, row counts and error descriptions. The fixture's write and open name the same 97.mdb, so
// a test writes first and opens afterwards; the refusal test, which rewrites that file for each
// case, opens a new Connection each time. PrintTo is declared in the namespace of Value so that
// GoogleTest finds it and prints readable values on a failure; AccessSourceTest.cpp defines it.
void PrintTo(const Value& v, std::ostream* os);

namespace {

// A piece of JSON, not a whole object: a test appends its rows or generate part, and write adds
// the table's name before it and the closing brackets after it.
const char* const kColumns = R"("columns": [
  {"name": "NumRegisto", "type": "long", "autonumber": true}, {"name": "Tipo", "type": "text", "length": 5},
  {"name": "Numero", "type": "long"}, {"name": "Ano", "type": "integer"}, {"name": "Valor", "type": "currency"},
  {"name": "Data", "type": "datetime"}, {"name": "Nome", "type": "text", "length": 255}])";

class AccessJet3 : public ::testing::Test {
 protected:
  // A failed ASSERT returns from this helper only; the calling test records the failure and goes
  // on.
  void write(const std::string& tableBody) {
    std::string err;
    ASSERT_TRUE(support::makeMdbFromJson(
        R"({"format": "jet3", "tables": [{"name": "MovCliente", )" + tableBody + "}]}",
        dir_.file("97.mdb"), &err))
        << err;
  }
  void open() { connection_.Open(sourceConnectionString(dir_.path(), "97.mdb")); }

  support::TempDir dir_;
  Connection connection_;
};

TEST_F(AccessJet3, ReadsEveryValueAsWritten) {
  const std::string longName(250, 'n');
  // The values sit at the ends of their types: currency is a 64-bit integer in ten-thousandths,
  // hence 922337203685477.5807. The 1899 date lies before day zero, 1899-12-30, and is stored as
  // -1.25: the day is negative but the quarter still counts forward, to 06:00. Plain subtraction
  // would give 18:00 on the 28th.
  write(std::string(kColumns) + R"(, "rows": [
    [null, "FT", 2147483647, 2024, "-922337203685477.5808", "1899-12-29 06:00:00", "Conceição € º ª ‰ Œ"],
    [null, null, null, null, null, null, null],
    [null, "NC", -2147483648, -32768, "922337203685477.5807", "2024-02-29 23:59:59", ""],
    [null, "ND", 0, 0, "0.0001", "2000-01-01 00:00:00", ")" +
        longName + R"("]])");
  open();
  Recordset r;
  r.Open("select * from MovCliente", connection_);
  struct Row {
    Value tipo, numero, ano, valor, data, nome;
  };
  const Row expected[] = {
      {Value("FT"), Value(int32_t{2147483647}), Value(int16_t{2024}),
       Value(Decimal{"-922337203685477.5808"}), Value(DateTime{1899, 12, 29, 6, 0, 0}),
       Value("Conceição € º ª ‰ Œ")},
      {Value(), Value(), Value(), Value(), Value(), Value()},
      {Value("NC"), Value(int32_t{INT32_MIN}), Value(int16_t{-32768}),
       Value(Decimal{"922337203685477.5807"}), Value(DateTime{2024, 2, 29, 23, 59, 59}), Value("")},
      // A row past 256 bytes: its offsets go through the jump table.
      {Value("ND"), Value(int32_t{0}), Value(int16_t{0}), Value(Decimal{"0.0001"}),
       Value(DateTime{2000, 1, 1, 0, 0, 0}), Value(longName)},
  };
  int32_t n = 0;
  for (const Row& row : expected) {
    SCOPED_TRACE(n);
    ASSERT_FALSE(r.EOF_());
    auto& f = r.Fields();
    // NumRegisto is left out of the expected rows because the writer numbers it: the increment
    // comes first, so the first row must hold 1, and the row of nulls takes a number too.
    EXPECT_EQ(f.Item("NumRegisto").Value(), Value(++n));
    EXPECT_EQ(f.Item("Tipo").Value(), row.tipo);
    EXPECT_EQ(f.Item("Numero").Value(), row.numero);
    EXPECT_EQ(f.Item("Ano").Value(), row.ano);
    EXPECT_EQ(f.Item("Valor").Value(), row.valor);
    EXPECT_EQ(f.Item("Data").Value(), row.data);
    EXPECT_EQ(f.Item("Nome").Value(), row.nome);
    r.MoveNext();
  }
  EXPECT_TRUE(r.EOF_());
}

// Thousands of rows over many 2 KB pages, walked as the import walks them.
TEST_F(AccessJet3, AnImportWalkFindsEveryRow) {
  // Must stay equal to the count inside the JSON below, which is plain text and cannot use the
  // constant.
  const int kRows = 5000;
  write(std::string(kColumns) +
        R"(, "generate": {"count": 5000, "row": [null, "FT", "{i}", 2024, "{i}.25",
    "2024-01-02 03:04:05", "cliente {i} da conceição"]})");
  open();
  Recordset r;
  r.Open("select * from MovCliente", connection_);
  int walked = 0;
  while (!r.EOF_()) {
    ++walked;
    auto& f = r.Fields();
    // The generated {i} starts at 1, like walked. Currency comes back with four places, so row 7,
    // written as 7.25, must equal 7.2500.
    if (f.Item("Numero").Value() != Value(int32_t{walked}) ||
        f.Item("Valor").Value() != Value(Decimal{std::to_string(walked) + ".2500"}) ||
        f.Item("Nome").Value() != Value("cliente " + std::to_string(walked) + " da conceição")) {
      // Stops at the first row that differs, so one fault does not print thousands of failures.
      ADD_FAILURE() << "row " << walked << " differs";
      break;
    }
    r.MoveNext();
  }
  EXPECT_EQ(walked, kRows);
}

// libmdb reads every Jet 3 text as code page 1252 and turns the bytes it leaves undefined into
// '?': such a file is refused with the reason, never read altered.
TEST_F(AccessJet3, RefusesTextLibmdbWouldAlter) {
  struct Case {
    const char* name;
    const char* columns;
    const char* rows;
    bool patchByte;  // a byte 0x81 put in place of the marker '#'
    int readBefore;  // rows read before the error
    std::string description;
  };
  // In the first case the text is plain ASCII, yet the column's declared code page alone must
  // bring the refusal, before a row is read. In the second the first row is good and must still
  // arrive.
  const Case cases[] = {
      {"a column in another code page",
       R"({"name": "Tipo", "type": "text", "length": 5}, {"name": "Nome", "type": "text", "length": 50, "codePage": 1251})",
       R"([["FT", "um"]])", false, 0, detail::reader::jet3CodePageText(1251, "Nome")},
      {"a byte 1252 leaves undefined",
       R"({"name": "Tipo", "type": "text", "length": 5}, {"name": "Nome", "type": "text", "length": 50})",
       R"([["FT", "bom"], ["FT", "ma#rca"]])", true, 1,
       detail::reader::jet3UndefinedByteText("Nome")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(std::string(R"("columns": [)") + c.columns + R"(], "rows": )" + c.rows);
    if (c.patchByte) {
      std::fstream f(dir_.file("97.mdb"), std::ios::binary | std::ios::in | std::ios::out);
      std::string bytes((std::istreambuf_iterator<char>(f)), {});
      // Jet 3 keeps text as one byte per character, so the word can be found in the raw file.
      // Adding 2 to its position skips "ma" and lands on the '#', and one byte replaces one byte,
      // so nothing else moves.
      size_t at = bytes.find("ma#rca");
      ASSERT_NE(at, std::string::npos);
      f.seekp(static_cast<std::streamoff>(at + 2));
      f.put(static_cast<char>(0x81));
    }
    Connection connection;
    connection.Open(sourceConnectionString(dir_.path(), "97.mdb"));
    int read = 0;
    try {
      // Opened inside the try because a refusal may come from Open as well as from a later read.
      Recordset r;
      r.Open("select * from MovCliente", connection);
      while (!r.EOF_()) {
        r.Fields().Item("Nome").Value();
        // Counted once the value is in hand and before moving on, so the total is the same whether
        // the bad row raises in MoveNext or in Value.
        ++read;
        r.MoveNext();
      }
      ADD_FAILURE() << "read " << read << " rows without an error";
    } catch (const Error& e) {
      EXPECT_EQ(e.Description(), c.description);
    }
    EXPECT_EQ(read, c.readBefore);
  }
}

}  // namespace
}  // namespace store
