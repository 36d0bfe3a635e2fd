// Files from the tests' writer read back by other readers exactly as described.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "MdbWriter.h"
#include "TempDir.h"

namespace support {
namespace {

// Runs a shell command and returns what it wrote to standard output. The exit status and standard
// error are not returned, so a tool that fails shows up as a mismatch in the text the caller
// compares. The trailing newline is kept, which is why expected values end in "\n".
std::string run(const std::string& command) {
  // pclose as the deleter closes the pipe and waits for the command on leaving the function, after
  // the output has been read to its end.
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}

// Every row of a table as mdbtools' ODBC driver returns it, each value as text or "NULL".
std::vector<std::string> readThroughOdbc(const std::string& file, const std::string& table) {
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT stmt;
  std::vector<std::string> rows;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  // The ODBC version has to be set before a connection handle is allocated from this environment.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::string cs = "Driver=MDBTools;DBQ=" + file + ";";
  // With SQL_DRIVER_NOPROMPT the driver connects from the connection string alone or fails, so a
  // test run never waits on a dialog.
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0,
                                      nullptr, SQL_DRIVER_NOPROMPT))) {
    // A failed connection comes back as a row, so the caller's comparison fails with readable text
    // instead of an empty list.
    rows.push_back("connect failed");
    return rows;
  }
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  std::string sql = "SELECT * FROM " + table;
  SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
  SQLSMALLINT cols = 0;
  SQLNumResultCols(stmt, &cols);
  while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    std::string row;
    // ODBC numbers result columns from 1.
    for (SQLSMALLINT c = 1; c <= cols; ++c) {
      char buf[4096];
      SQLLEN ind = 0;
      SQLGetData(stmt, c, SQL_C_CHAR, buf, sizeof buf, &ind);
      if (c > 1) row += "|";
      // The indicator is looked at before the buffer, which holds no value for a null. A row of 2
      // and null becomes "2|NULL".
      row += ind == SQL_NULL_DATA ? "NULL" : std::string(buf);
    }
    rows.push_back(row);
  }
  // Handles go in reverse order of creation: a connection must be disconnected before it is freed,
  // and the environment goes last.
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return rows;
}

// One JSON description and what each reader should return for one of its tables. The name also
// becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct Case {
  const char* name;
  const char* json;
  const char* table;
  const char* exported;           // mdb-export -T '%F %T' of that table
  std::vector<std::string> odbc;  // the ODBC driver's rows, for the columns it reads right
};

// ctest and failure messages show the case by its name, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MdbWriterCases : public ::testing::TestWithParam<Case> {};

// Writes the file once and reads it with mdb-export and, where rows are given, through ODBC. The
// table name goes unquoted into both a shell command and an SQL statement, so it must be a plain
// word.
TEST_P(MdbWriterCases, ReadsBackTheValuesWritten) {
  const Case& c = GetParam();
  TempDir dir;
  std::string file = dir.file("t.mdb"), err;
  // Fatal on failure, since the readers below would have no finished file to look at.
  ASSERT_TRUE(makeMdbFromJson(c.json, file, &err)) << err;
  EXPECT_EQ(run("mdb-ver " + file), "JET4\n");
  EXPECT_EQ(run("mdb-export -T '%F %T' " + file + " " + c.table), c.exported);
  // An empty list means the ODBC reading is skipped, not that no rows are expected.
  if (!c.odbc.empty()) {
    EXPECT_EQ(readThroughOdbc(file, c.table), c.odbc);
  }
}

// The rows sit at the edges of each type, such as 255 for a byte and -32768 for an integer. A null
// autonumber cell is expected back as 1, 2 and so on, the currency "6" as 6.0000, and an empty
// memo as nothing after its comma, just like a null.
INSTANTIATE_TEST_SUITE_P(
    Cases, MdbWriterCases,
    ::testing::Values(
        Case{"EveryType",
             R"({"tables": [{"name": "Tipos", "columns": [
      {"name": "Chave", "type": "long", "autonumber": true}, {"name": "B", "type": "byte"},
      {"name": "I", "type": "integer"}, {"name": "L", "type": "long"}, {"name": "S", "type": "single"},
      {"name": "D", "type": "double"}, {"name": "M", "type": "currency"}, {"name": "Q", "type": "datetime"},
      {"name": "Y", "type": "boolean"}, {"name": "T", "type": "text", "length": 20}, {"name": "N", "type": "memo"}],
     "rows": [[null, 255, -32768, -2147483648, 1.5, -0.1, "-922337203685477.5808", "1899-12-30 00:00:00", true, "Conceição", "ação"],
              [null, 0, 32767, 2147483647, -3.25, 1e300, "922337203685477.5807", "2099-12-31 23:59:59", false, "€ º ª", ""]]}]})",
             "Tipos",
             "Chave,B,I,L,S,D,M,Q,Y,T,N\n"
             "1,255,-32768,-2147483648,1.5,-0.1,-922337203685477.5808,\"1899-12-30 "
             "00:00:00\",1,\"Conceição\",\"ação\"\n"
             "2,0,32767,2147483647,-3.25,1e+300,922337203685477.5807,\"2099-12-31 23:59:59\",0,\"€ "
             "º ª\",\n",
             {}},
        Case{"NullInEveryNullableType",
             R"({"tables": [{"name": "N", "columns": [
      {"name": "B", "type": "byte"}, {"name": "I", "type": "integer"}, {"name": "L", "type": "long"},
      {"name": "S", "type": "single"}, {"name": "D", "type": "double"}, {"name": "M", "type": "currency"},
      {"name": "Q", "type": "datetime"}, {"name": "T", "type": "text", "length": 5}, {"name": "N", "type": "memo"}],
     "rows": [[null, null, null, null, null, null, null, null, null], [1, 2, 3, 4, 5, "6", "2024-01-01 00:00:00", "t", "n"]]}]})",
             "N",
             "B,I,L,S,D,M,Q,T,N\n,,,,,,,,\n1,2,3,4,5,6.0000,\"2024-01-01 00:00:00\",\"t\",\"n\"\n",
             {}},
        Case{
            "MemoOnAPageOfItsOwn",
            R"({"tables": [{"name": "M", "columns": [{"name": "A", "type": "long"}, {"name": "N", "type": "memo"}],
     "rows": [[1, "Uma nota comprida o bastante para ir para uma página de valores longos, com ação e coração."], [2, null]]}]})",
            "M",
            "A,N\n1,\"Uma nota comprida o bastante para ir para uma página de valores longos, com "
            "ação e coração.\"\n2,\n",
            {"1|Uma nota comprida o bastante para ir para uma página de valores longos, com ação e "
             "coração.",
             "2|NULL"}},
        Case{"EmptyTableBesideAnother",
             R"({"tables": [{"name": "Vazia", "columns": [{"name": "A", "type": "long"}]},
     {"name": "Outra", "columns": [{"name": "A", "type": "long"}, {"name": "B", "type": "text", "length": 5}], "rows": [[1, "um"], [2, "dois"]]}]})",
             "Vazia",
             "A\n",
             {}},
        Case{"SecondOfSeveralTables",
             R"({"tables": [{"name": "Vazia", "columns": [{"name": "A", "type": "long"}]},
     {"name": "Outra", "columns": [{"name": "A", "type": "long"}, {"name": "B", "type": "text", "length": 5}], "rows": [[1, "um"], [2, "dois"]]}]})",
             "Outra",
             "A,B\n1,\"um\"\n2,\"dois\"\n",
             {"1|um", "2|dois"}}),
    [](const auto& info) { return info.param.name; });

// A Jet 3 file: 2 KB pages, one-byte row offsets (with the jump table of rows past 256 bytes)
// and code page text, read back by mdbtools as written.
TEST(MdbWriter, WritesAJet3FileMdbtoolsReads) {
  TempDir dir;
  std::string rows, expected = "N,Tipo,Numero,Ano,Valor,Quando,A,B\n";
  int n = 0;
  // Text lengths around each point where an offset passes 256 or 512 bytes.
  for (int a : {0, 1, 200, 231, 233, 235, 255})
    for (int b : {0, 21, 23, 25, 255}) {
      // Follows the autonumber the writer gives the row, which starts at 1, so it is raised before
      // use.
      ++n;
      std::string sa(a, 'a'), sb(b, 'b');
      // The two text lengths are also stored in Numero and Ano, so a mismatch shows which pair
      // caused it. Length 0 is written as an empty string in A but as null in B.
      rows += std::string(rows.empty() ? "" : ", ") + "[null, \"FT\", " + std::to_string(a) + ", " +
              std::to_string(b) + ", \"12.5\", \"2024-02-29 23:59:59\", \"" + sa + "\", " +
              (b ? "\"" + sb + "\"" : "null") + "]";
      expected += std::to_string(n) + ",\"FT\"," + std::to_string(a) + "," + std::to_string(b) +
                  ",12.5000,\"2024-02-29 23:59:59\"," + (a ? "\"" + sa + "\"" : "\"\"") + "," +
                  (b ? "\"" + sb + "\"" : "") + "\n";
    }
  // Starts with a comma because the loops have already added 7 x 5 = 35 rows. These two are rows
  // 36 and 37: the lowest numbers with non-ASCII text, then nulls in every cell, where only the
  // autonumber is expected back.
  rows +=
      R"(, [null, "NC", -2147483648, -32768, "-922337203685477.5808", "1899-12-30 00:00:00", "Conceição € º ª", null],
             [null, null, null, null, null, null, null, null])";
  expected += std::to_string(n + 1) +
              ",\"NC\",-2147483648,-32768,-922337203685477.5808,\"1899-12-30 "
              "00:00:00\",\"Conceição € º ª\",\n";
  expected += std::to_string(n + 2) + ",,,,,,,\n";
  std::string json = R"({"format": "jet3", "tables": [{"name": "MovCliente", "columns": [
      {"name": "N", "type": "long", "autonumber": true}, {"name": "Tipo", "type": "text", "length": 5},
      {"name": "Numero", "type": "long"}, {"name": "Ano", "type": "integer"}, {"name": "Valor", "type": "currency"},
      {"name": "Quando", "type": "datetime"}, {"name": "A", "type": "text", "length": 255},
      {"name": "B", "type": "text", "length": 255}], "rows": [)" +
                     rows + "]}]}";
  std::string file = dir.file("97.mdb"), err;
  ASSERT_TRUE(makeMdbFromJson(json, file, &err)) << err;
  EXPECT_EQ(run("mdb-ver " + file), "JET3\n");
  EXPECT_EQ(run("mdb-tables -1 " + file), "MovCliente\n");
  // Quotes are removed from both sides before comparing, so an empty text and a null look the same
  // here.
  EXPECT_EQ(run("mdb-export -T '%F %T' -Q " + file + " MovCliente | tr -d '\"'"), [&] {
    std::string e;
    for (char c : expected)
      if (c != '"') e += c;
    return e;
  }());
}

TEST(MdbWriter, RefusesWhatAJet3FileCannotHold) {
  // Each fragment continues an open "columns" list and closes its table; the code below adds the
  // start and the final brackets. Keep them well-formed, because a parse error also returns false
  // with a message and would hide the refusal meant here.
  const char* cases[] = {
      R"({"name": "A", "type": "text"}], "rows": [["ĉ"]]})",  // outside code page 1252
      R"({"name": "A", "type": "memo"}], "rows": [["nota"]]})",
      R"({"name": "A", "type": "decimal"}], "rows": [["1"]]})"};
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    TempDir dir;
    std::string err;
    EXPECT_FALSE(makeMdbFromJson(
        std::string(R"({"format": "jet3", "tables": [{"name": "T", "columns": [)") + c + "]}",
        dir.file("a.mdb"), &err));
    EXPECT_FALSE(err.empty());
  }
}

TEST(MdbWriter, AMemoOfManyPagesArrivesWhole) {
  TempDir dir;
  // Whole phrases are added, so no multi-byte character is cut. At 24 bytes of UTF-8 each, 4167 of
  // them give 100008 bytes.
  std::string memo;
  while (memo.size() < 100000) memo += "ação coração €uro ";
  std::string json =
      R"({"tables": [{"name": "M", "columns": [{"name": "N", "type": "memo"}], "rows": [[")" +
      memo + R"("]]}]})";
  std::string err;
  ASSERT_TRUE(makeMdbFromJson(json, dir.file("m.mdb"), &err)) << err;
  // The empty row delimiter from -R puts the value straight after the header N, with no newline at
  // the end.
  EXPECT_EQ(run("mdb-export -R '' " + dir.file("m.mdb") + " M"), "N\"" + memo + "\"");
}

TEST(MdbWriter, AMillionRowsSpanManyDataPages) {
  TempDir dir;
  std::string err;
  // The "{i}" string fills a long column, so the writer must turn its text into a number. Both it
  // and the autonumber count from 1, and the last row therefore holds 1000000 twice.
  ASSERT_TRUE(makeMdbFromJson(R"({"tables": [{"name": "MovCliente", "columns": [
      {"name": "NumRegisto", "type": "long", "autonumber": true}, {"name": "Tipo", "type": "text", "length": 10},
      {"name": "Numero", "type": "long"}], "generate": {"count": 1000000, "row": [null, "FT", "{i}"]}}]})",
                              dir.file("big.mdb"), &err))
      << err;
  EXPECT_EQ(run("mdb-count " + dir.file("big.mdb") + " MovCliente"), "1000000\n");
  // tail keeps the returned text to one row; the count above covers the others.
  EXPECT_EQ(run("mdb-export " + dir.file("big.mdb") + " MovCliente | tail -1"),
            "1000000,\"FT\",1000000\n");
}

TEST(MdbWriter, IsDeterministic) {
  TempDir dir;
  const char* json =
      R"({"tables": [{"name": "T", "columns": [{"name": "A", "type": "datetime"}], "rows": [["2024-01-01 10:00:00"]]}]})";
  std::string err;
  ASSERT_TRUE(makeMdbFromJson(json, dir.file("a.mdb"), &err));
  ASSERT_TRUE(makeMdbFromJson(json, dir.file("b.mdb"), &err));
  // cmp prints nothing for equal files, so "same" alone means they match byte for byte; otherwise
  // echo does not run.
  EXPECT_EQ(run("cmp " + dir.file("a.mdb") + " " + dir.file("b.mdb") + " && echo same"), "same\n");
}

TEST(MdbWriter, RefusesValuesThatDoNotFit) {
  // The value is raw JSON, so strings carry their own quotes.
  struct Bad {
    const char* type;
    const char* value;
  } cases[] = {{"byte", "256"},
               {"integer", "40000"},
               {"currency", "\"1.23456\""},
               {"datetime", "\"2024-13-01 00:00:00\""},
               {"long", "\"x\""}};
  for (auto& b : cases) {
    SCOPED_TRACE(b.type);
    TempDir dir;
    std::string err;
    std::string json =
        std::string(R"({"tables": [{"name": "T", "columns": [{"name": "A", "type": ")") + b.type +
        R"("}], "rows": [[)" + b.value + "]]}]}";
    EXPECT_FALSE(makeMdbFromJson(json, dir.file("a.mdb"), &err));
    EXPECT_FALSE(err.empty());
  }
}

}  // namespace
}  // namespace support
