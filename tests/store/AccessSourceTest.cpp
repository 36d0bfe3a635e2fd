// Reading Access files: every type exactly, what cannot be answered, damaged and changing files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "MdbWriter.h"
#include "TempDir.h"
#include "store/Connection.h"
#include "store/ConnectionString.h"
#include "store/Error.h"
#include "store/Recordset.h"

namespace store {

// Writes Access files, reads them back through Connection and Recordset, and checks the values,
// the error states and what happens when the file or the reader process fails partway. The
// fixture's write and open work in one temporary folder, and open uses the fixture's single
// connection; the tests that run through several damaged or changed files open a connection for
// each. Damage is made on the bytes of a well-formed file, mostly by pages of 4096 bytes. PrintTo
// gives GoogleTest a readable Value, with quotes that keep empty text apart from Null.
void PrintTo(const Value& v, std::ostream* os) {
  *os << (v.IsNull() ? "Null" : "\"" + v.toText() + "\"");
}

namespace {

// The rows hold, in order, one end of the numeric ranges, the other end, nulls throughout, and
// small or empty values. The quoted MEMO in the second row is a marker that ReadsEveryTypeExactly
// replaces with a long text.
const char* const kTypes = R"({"tables": [{"name": "Tipos", "columns": [
  {"name": "Chave", "type": "long", "autonumber": true},
  {"name": "Octeto", "type": "byte"}, {"name": "Inteiro", "type": "integer"},
  {"name": "Longo", "type": "long"}, {"name": "Simples", "type": "single"},
  {"name": "Duplo", "type": "double"}, {"name": "Moeda", "type": "currency"},
  {"name": "Quando", "type": "datetime"}, {"name": "Sim", "type": "boolean"},
  {"name": "Texto", "type": "text", "length": 50}, {"name": "Nota", "type": "memo"}],
 "rows": [
  [null, 255, -32768, -2147483648, 1.5, -0.1, "-922337203685477.5808", "1899-12-29 06:00:00", true, "Conceição € º ª", "curta"],
  [null, 0, 32767, 2147483647, -3.25, 1e300, "922337203685477.5807", "2024-02-29 23:59:59", false, "D'Almeida \"aspas\"", "MEMO"],
  [null, null, null, null, null, null, null, null, null, null, null],
  [null, 7, 1, 1, 0.0, 2.5, "0.0001", "2024-01-02 00:00:00", true, "", ""]]}]})";

class AccessSource : public ::testing::Test {
 protected:
  void write(const std::string& json, const std::string& name = "a.mdb") {
    std::string err;
    ASSERT_TRUE(support::makeMdbFromJson(json, dir_.file(name), &err)) << err;
  }
  void open(const std::string& name = "a.mdb") {
    connection_.Open(sourceConnectionString(dir_.path(), name));
  }

  support::TempDir dir_;
  Connection connection_;
};

TEST_F(AccessSource, ReadsEveryTypeExactly) {
  std::string memo;
  for (int i = 0; i < 5000; ++i) memo += "linha " + std::to_string(i) + ": ação, coração, €uro\n";
  memo = memo.substr(0, 100000);
  std::string json = kTypes;
  // The 6 characters replaced include the marker's quotes. Each newline becomes a backslash and an
  // n, since a JSON string may not hold a raw line break; the memo read back is compared with the
  // unescaped text.
  json.replace(
      json.find("\"MEMO\""), 6, "\"" + [&] {
        std::string e;
        for (char c : memo) e += c == '\n' ? std::string("\\n") : std::string(1, c);
        return e;
      }() + "\"");
  write(json);
  open();
  Recordset r;
  r.Open("select * from Tipos", connection_, -1, -1, -1);
  ASSERT_FALSE(r.BOF());
  // The reference is taken once and kept: after each MoveNext the same fields give the values of
  // the new row.
  auto& f = r.Fields();
  ASSERT_EQ(f.Count(), 11);
  EXPECT_EQ(f.Item(0).Name(), "Chave");
  EXPECT_EQ(f.Item("chave").Value(), Value(int32_t{1}));
  // A byte column runs to 255, beyond a signed byte, so it arrives as a 16-bit integer.
  EXPECT_EQ(f.Item("Octeto").Value(), Value(int16_t{255}));
  EXPECT_EQ(f.Item("Inteiro").Value(), Value(int16_t{-32768}));
  EXPECT_EQ(f.Item("Longo").Value(), Value(int32_t{INT32_MIN}));
  EXPECT_EQ(f.Item("Simples").Value(), Value(1.5f));
  EXPECT_EQ(f.Item("Duplo").Value(), Value(-0.1));
  EXPECT_EQ(f.Item("Moeda").Value(), Value(Decimal{"-922337203685477.5808"}));
  EXPECT_EQ(f.Item("Quando").Value(), Value(DateTime{1899, 12, 29, 6, 0, 0}));
  EXPECT_EQ(f.Item("Sim").Value(), Value(true));
  EXPECT_EQ(f.Item("Texto").Value(), Value("Conceição € º ª"));
  EXPECT_EQ(f.Item("Nota").Value(), Value("curta"));
  r.MoveNext();
  EXPECT_EQ(f.Item("Moeda").Value(), Value(Decimal{"922337203685477.5807"}));
  EXPECT_EQ(f.Item("Quando").Value(), Value(DateTime{2024, 2, 29, 23, 59, 59}));
  EXPECT_EQ(f.Item("Duplo").Value(), Value(1e300));
  EXPECT_EQ(f.Item("Sim").Value(), Value(false));
  EXPECT_EQ(f.Item("Texto").Value(), Value("D'Almeida \"aspas\""));
  EXPECT_EQ(f.Item("Nota").Value(), Value(memo)) << "the 100 000-character memo must arrive whole";
  r.MoveNext();
  // Sim is left out of this list because a yes/no column cannot hold Null: the null written for it
  // reads as false, checked just after.
  for (const char* name :
       {"Octeto", "Inteiro", "Longo", "Simples", "Duplo", "Moeda", "Quando", "Texto", "Nota"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(f.Item(name).Value().IsNull());
  }
  EXPECT_EQ(f.Item("Sim").Value(), Value(false));
  r.MoveNext();
  EXPECT_EQ(f.Item("Moeda").Value(), Value(Decimal{"0.0001"}));
  EXPECT_EQ(f.Item("Texto").Value(), Value("")) << "empty text is not Null";
  EXPECT_EQ(f.Item("Nota").Value(), Value(""));
  r.MoveNext();
  EXPECT_TRUE(r.EOF_());
  // Reaching the end is not an error, but moving on from there is.
  EXPECT_THROW(r.MoveNext(), Error);
}

// Text kept in Jet 4's compressed form (one byte per character, a zero byte switching to two and
// back) arrives as the same text kept plainly, whatever its characters.
TEST_F(AccessSource, ReadsCompressedTextAsPlainText) {
  // The characters are picked for the switching: "a€b€c" goes to two bytes and back twice, as € is
  // U+20AC and does not fit in one. Ā is U+0100, whose low byte is the same zero that serves as
  // the switch.
  const char* const values[] = {
      "ASCII only", "Álvaro Conceição, nº 5, 3ª", "€ 10,50", "Ωmega e Ж", "日本語 e ação", "€",
      "a€b€c",      "Ā has a zero low byte",      "",        "ç",
  };
  std::string rows;
  for (const char* v : values) {
    // Quoted without escaping, so a value added to the list must hold no quote or backslash.
    std::string quoted = "\"" + std::string(v) + "\"";
    rows += (rows.empty() ? "[" : ", [") + quoted + ", " + quoted + "]";
  }
  write(
      R"({"tables": [{"name": "Textos", "columns": [{"name": "Plano", "type": "text", "length": 60},
    {"name": "Comprimido", "type": "text", "length": 60, "compressed": true}], "rows": [)" +
      rows + "]}]}");
  open();
  Recordset r;
  r.Open("select * from Textos", connection_);
  for (const char* v : values) {
    SCOPED_TRACE(v);
    ASSERT_FALSE(r.EOF_());
    EXPECT_EQ(r.Fields().Item("Plano").Value(), Value(v));
    EXPECT_EQ(r.Fields().Item("Comprimido").Value(), Value(v));
    r.MoveNext();
  }
  EXPECT_TRUE(r.EOF_());
}

// Decimal columns arrive as exact text, never through a double, with the column's places.
TEST_F(AccessSource, ReadsDecimalsExactly) {
  struct Case {
    const char* name;
    const char* written;  // JSON
    Value price;          // precision 18, scale 4
    Value units;          // precision 28, scale 0
  };
  // -9007199254740993 is one past 2^53 in size, the first whole number a double cannot hold, so a
  // detour through double would change it. The scale sets the places, so 7 in a column of scale 4
  // reads 7.0000, and -0 comes back without its sign.
  const Case cases[] = {
      {"whole", R"(["7", "123"])", Value(Decimal{"7.0000"}), Value(Decimal{"123"})},
      {"with places", R"(["12345678901234.5678", "9999999999999999999999999999"])",
       Value(Decimal{"12345678901234.5678"}), Value(Decimal{"9999999999999999999999999999"})},
      {"negative", R"(["-0.0001", "-9007199254740993"])", Value(Decimal{"-0.0001"}),
       Value(Decimal{"-9007199254740993"})},
      {"zero", R"(["0", "-0"])", Value(Decimal{"0.0000"}), Value(Decimal{"0"})},
      {"null", R"([null, null])", Value(), Value()},
  };
  std::string rows;
  // Each written text is already a whole JSON row, so joining them with commas is enough.
  for (const auto& c : cases) rows += std::string(rows.empty() ? "" : ", ") + c.written;
  write(
      R"({"tables": [{"name": "Precos", "columns": [{"name": "Preco", "type": "decimal", "precision": 18, "scale": 4},
    {"name": "Unidades", "type": "decimal", "precision": 28, "scale": 0}], "rows": [)" +
      rows + "]}]}");
  open();
  Recordset r;
  r.Open("select * from Precos", connection_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(r.EOF_());
    EXPECT_EQ(r.Fields().Item("Preco").Value(), c.price);
    EXPECT_EQ(r.Fields().Item("Unidades").Value(), c.units);
    r.MoveNext();
  }
  EXPECT_TRUE(r.EOF_());
}

TEST_F(AccessSource, ListsOneColumnAndMatchesNamesWithoutCase) {
  write(
      R"({"tables": [{"name": "MovCliente", "columns": [{"name": "NumRegisto", "type": "long", "autonumber": true}, {"name": "Tipo", "type": "text", "length": 5}],
    "generate": {"count": 1500, "row": [null, "FT"]}}]})");
  open();
  Recordset r;
  r.Open("SELECT NumRegisto FROM MovCliente", connection_);
  EXPECT_EQ(r.Fields().Count(), 1);
  int n = 0;
  while (!r.EOF_()) {
    ++n;
    // The numbers given by the writer start at 1 and have no gaps, so the running count is also
    // the expected value; a row skipped or repeated shows at once.
    EXPECT_EQ(r.Fields().Item("NUMREGISTO").Value(), Value(int32_t{n}));
    r.MoveNext();
  }
  EXPECT_EQ(n, 1500);
  // The Recordset is closed so that it can be opened again, this time with the table's name in
  // lower case.
  r.Close();
  r.Open("select * from movcliente", connection_);
  EXPECT_EQ(r.Fields().Count(), 2);
}

TEST_F(AccessSource, EmptyTableIsBofAndEof) {
  write(
      R"({"tables": [{"name": "MovCliente", "columns": [{"name": "NumRegisto", "type": "long"}]}]})");
  open();
  Recordset r;
  r.Open("select * from MovCliente", connection_);
  EXPECT_TRUE(r.BOF());
  EXPECT_TRUE(r.EOF_());
}

TEST_F(AccessSource, RaisesForWhatItCannotAnswer) {
  write(R"({"tables": [{"name": "MovCliente", "columns": [{"name": "Tipo", "type": "long"}]}]})");
  open();
  // The SQLSTATE is the error's own field, the same one its description opens with.
  struct Case {
    const char* sql;
    const char* sqlState;
  };
  // One connection serves all four statements, so each failure must leave it fit for the next, and
  // for the good query after the loop.
  for (const Case& c :
       {Case{"select * from Outra", kTableNotFoundState},
        Case{"SELECT NumRegisto FROM MovCliente", "07002"}, Case{"delete from MovCliente", "42000"},
        Case{"select * from MovCliente where 1=1", "42000"}}) {
    SCOPED_TRACE(c.sql);
    Recordset r;
    try {
      r.Open(c.sql, connection_);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.Number(), kFailure);
      EXPECT_EQ(e.sqlState(), c.sqlState);
      // Searching backwards from position 0 can match only at the very start, so a result of 0
      // means that the description begins with the bracketed state.
      EXPECT_EQ(e.Description().rfind("[" + std::string(c.sqlState) + "] ", 0), 0u)
          << e.Description();
    }
  }
  Recordset r;
  r.Open("select * from MovCliente", connection_);
  EXPECT_THROW(r.Fields().Item("Numero"), Error);
  EXPECT_THROW(r.AddNew(), Error);
}

TEST_F(AccessSource, MissingFileRaises) {
  EXPECT_THROW(open("nada.mdb"), Error);
  // A failed Open must leave the connection closed, not half open.
  EXPECT_EQ(connection_.State(), adStateClosed);
}

TEST_F(AccessSource, ClosingTheConnectionClosesItsRowSets) {
  write(
      R"({"tables": [{"name": "T", "columns": [{"name": "A", "type": "long"}], "rows": [[1], [2]]}]})");
  open();
  Recordset r;
  r.Open("select * from T", connection_);
  EXPECT_EQ(r.State(), adStateOpen);
  connection_.Close();
  EXPECT_EQ(r.State(), adStateClosed);
  EXPECT_EQ(connection_.State(), adStateClosed);
  // Closing a second time must do nothing: an exception here would fail the test.
  connection_.Close();
}

// Finds the reader processes started by this test program by going through /proc. Matching the
// parent's id keeps out readers that belong to other programs running at the same time.
std::vector<pid_t> readerChildren() {
  std::vector<pid_t> out;
  for (auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The stat line reads "pid (name) state ppid ...", and the name may itself hold spaces or
    // brackets, so the fields are counted from the last bracket. In "412 (importa-leitor) S 400",
    // two characters past it is the S, and the parent 400 follows. A process that ended meanwhile
    // gives an empty line and is skipped.
    auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(importa-leitor") == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    if (ppid == ::getpid()) out.push_back(std::stoi(name));
  }
  return out;
}

TEST_F(AccessSource, AKilledReaderRaisesInsteadOfEndingTheTable) {
  write(
      R"({"tables": [{"name": "T", "columns": [{"name": "A", "type": "long"}, {"name": "B", "type": "text", "length": 100}],
    "generate": {"count": 20000, "row": ["{i}", "linha {i} com algum texto para ocupar espaço"]}}]})");
  open();
  Recordset r;
  r.Open("select * from T", connection_);
  auto children = readerChildren();
  // The signal below goes to the first entry, so there must be exactly one: the reader behind the
  // fixture's connection.
  ASSERT_EQ(children.size(), 1u);
  ::kill(children[0], SIGKILL);
  int rows = 0;
  // Rows that had already arrived may still be walked after the kill, so the error can come at any
  // row. Leaving the loop normally would mean that a dead reader passed for the end of the table.
  EXPECT_THROW(
      {
        while (!r.EOF_()) {
          r.MoveNext();
          ++rows;
        }
      },
      Error);
  EXPECT_LT(rows, 20000);
}

// Damaged copies of a good file: every one gives an error or a clean read, and the test goes on.
TEST_F(AccessSource, DamagedFilesRaiseAndLeaveTheProgramRunning) {
  write(
      R"({"tables": [{"name": "MovCliente", "columns": [{"name": "NumRegisto", "type": "long", "autonumber": true},
    {"name": "Tipo", "type": "text", "length": 10}, {"name": "Nota", "type": "memo"}],
    "generate": {"count": 300, "row": [null, "FT{i}", "uma nota bastante comprida para ir parar a uma página de valores longos {i} {i} {i} {i}"]}}]})",
      "bom.mdb");
  std::ifstream in(dir_.file("bom.mdb"), std::ios::binary);
  std::string good((std::istreambuf_iterator<char>(in)), {});
  // The fixed seed gives the same damage on each run, so a failure can be repeated from the name
  // in its trace.
  std::mt19937 random(20261218);
  struct Damage {
    std::string name;
    std::string bytes;
  };
  std::vector<Damage> damaged;
  // For a file of whole pages, half its size plus 100 bytes never falls on a page boundary, so the
  // last page is left incomplete.
  damaged.push_back({"cut", good.substr(0, good.size() / 2 + 100)});
  damaged.push_back({"random", std::string(good.size(), '\0')});
  for (auto& c : damaged.back().bytes) c = static_cast<char>(random());
  // One copy for each page, with only that page zeroed, starting with the file's header at page 0.
  for (size_t page = 0; page < good.size() / 4096; ++page) {
    std::string z = good;
    std::fill(z.begin() + page * 4096, z.begin() + (page + 1) * 4096, '\0');
    damaged.push_back({"zeroed page " + std::to_string(page), z});
  }
  for (int k = 0; k < 20; ++k) {
    std::string f = good;
    // Up to 40 bytes change: a position can be drawn twice, or be given the value it already had.
    for (int i = 0; i < 40; ++i) f[random() % f.size()] = static_cast<char>(random());
    damaged.push_back({"flipped " + std::to_string(k), f});
  }
  for (auto& d : damaged) {
    SCOPED_TRACE(d.name);
    {
      // The inner block closes the stream, so the bytes are in the file before the connection
      // opens it.
      std::ofstream out(dir_.file("mau.mdb"), std::ios::binary | std::ios::trunc);
      out << d.bytes;
    }
    Connection c;
    try {
      c.Open(sourceConnectionString(dir_.path(), "mau.mdb"));
      Recordset r;
      r.Open("select * from MovCliente", c);
      while (!r.EOF_()) {
        // Each field is asked for its value, so that damage which shows only when a value is
        // fetched is met too.
        for (int i = 0; i < r.Fields().Count(); ++i) r.Fields().Item(i).Value();
        r.MoveNext();
      }
    } catch (const Error& e) {
      // Reading to the end without an error is accepted. Another type of exception would escape
      // this handler and fail the test.
      EXPECT_EQ(e.Number(), kFailure);
    }
  }
}

// Data pages of MovCliente overwritten with noise: the walk reads only the intact pages, and
// must say so rather than end as if the table were whole.
TEST_F(AccessSource, AWalkShortOfTheDeclaredRowsRaisesWithTheCounts) {
  // Must match the count in the JSON, since both the lost rows and the expected message are worked
  // out from it.
  const int kRows = 3000;
  write(
      R"({"tables": [{"name": "MovCliente", "columns": [{"name": "NumRegisto", "type": "long", "autonumber": true},
    {"name": "Tipo", "type": "text", "length": 40}], "generate": {"count": 3000, "row": [null, "FT linha {i} com texto"]}}]})",
      "bom.mdb");
  std::ifstream in(dir_.file("bom.mdb"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // The table's data pages: type 1, owned by the definition on the page named in the catalog.
  std::vector<size_t> dataPages;
  // Starts at 1 to pass over the header page. Pages marked LVAL hold long values rather than rows,
  // and the test on byte 12, the low byte of the row count, leaves out pages with few rows.
  for (size_t p = 1; p < bytes.size() / 4096; ++p)
    if (bytes[p * 4096] == 1 && bytes.compare(p * 4096 + 4, 4, "LVAL") != 0 &&
        static_cast<unsigned char>(bytes[p * 4096 + 12]) > 20)
      dataPages.push_back(p);
  // With four pages, positions 1 and size - 2 are pages 1 and 2. With three they would be the same
  // page, and the second pass would count noise as lost rows.
  ASSERT_GE(dataPages.size(), 4u);
  std::mt19937 random(20261219);
  int lost = 0;
  for (size_t k : {size_t{1}, dataPages.size() - 2}) {
    size_t page = dataPages[k];
    // The row count must be read before the noise covers it. It is stored low byte first: 0x2C and
    // 0x01 give 44 + 256 = 300. The casts matter because a signed char would turn 0x95 into -107
    // instead of 149.
    lost += static_cast<unsigned char>(bytes[page * 4096 + 12]) |
            (static_cast<unsigned char>(bytes[page * 4096 + 13]) << 8);
    for (size_t i = 0; i < 4096; ++i) bytes[page * 4096 + i] = static_cast<char>(random());
    bytes[page * 4096] = 0x7f;  // noise that is surely no data page
  }
  { std::ofstream(dir_.file("mau.mdb"), std::ios::binary) << bytes; }
  open("mau.mdb");
  Recordset r;
  r.Open("select * from MovCliente", connection_);
  int walked = 0;
  try {
    while (!r.EOF_()) {
      ++walked;
      r.MoveNext();
    }
    ADD_FAILURE() << "the walk ended quietly after " << walked << " rows";
  } catch (const Error& e) {
    EXPECT_EQ(e.Number(), kFailure);
    EXPECT_EQ(e.Description(), damagedFileText(kRows - lost, kRows));
  }
  // An upper bound and not an equality: the error may be raised before the last intact rows are
  // handed over.
  EXPECT_LE(walked, kRows - lost);
}

// The file cut short while its rows are being read: the walk stops with the reason.
TEST_F(AccessSource, AFileChangedDuringTheWalkRaises) {
  write(
      R"({"tables": [{"name": "MovCliente", "columns": [{"name": "NumRegisto", "type": "long", "autonumber": true},
    {"name": "Tipo", "type": "text", "length": 100}], "generate": {"count": 20000, "row": [null, "linha {i} com algum texto para ocupar espaço"]}}]})");
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below can capture nothing. An ASSERT that fails
    // inside one leaves only that lambda.
    void (*change)(const std::string& path);
  };
  const Case cases[] = {
      {"truncated",
       [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 40 * 4096), 0); }},
      {"rewritten in place, same size",
       [](const std::string& path) {
         std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(8 * 4096);
         f << "x";
         f.close();
         // The first entry is the access time, left as it is; the second is the modification time,
         // set to now.
         struct timespec later[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
         ::utimensat(AT_FDCWD, path.c_str(), later, 0);
       }},
      {"rewritten in place, same size, modification time put back",
       [](const std::string& path) {
         struct stat before;
         ASSERT_EQ(::stat(path.c_str(), &before), 0);
         std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(8 * 4096);
         f << "x";
         f.close();
         // The times are put back after the stream is closed, since a later write would move them
         // again. Size and modification time then match the original, while the first byte of page
         // 8 differs and the system's own change time has moved on.
         struct timespec back[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), back, 0), 0);
       }},
      {"replaced by another file",
       [](const std::string& path) {
         // The new file has the same bytes but is a different file under the old name. A reader
         // that already holds the old one open would see no difference in its contents, yet the
         // walk must still raise.
         std::filesystem::copy_file(path, path + ".novo");
         std::filesystem::rename(path + ".novo", path);
       }},
  };
  std::ifstream in(dir_.file("a.mdb"), std::ios::binary);
  // Read before the loop because each case spoils a.mdb; writing these bytes back gives the next
  // case a whole file.
  const std::string good((std::istreambuf_iterator<char>(in)), {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(dir_.file("a.mdb"), std::ios::binary | std::ios::trunc) << good; }
    Connection connection;
    connection.Open(sourceConnectionString(dir_.path(), "a.mdb"));
    Recordset r;
    r.Open("select * from MovCliente", connection);
    int walked = 0;
    // A hundred rows are read first, so that the change falls in the middle of a walk with
    // thousands of rows still to come.
    for (; walked < 100; ++walked) r.MoveNext();
    c.change(dir_.file("a.mdb"));
    try {
      while (!r.EOF_()) {
        ++walked;
        r.MoveNext();
      }
      ADD_FAILURE() << "the walk ended quietly after " << walked << " rows";
    } catch (const Error& e) {
      EXPECT_EQ(e.Description(), kFileChangedText);
    }
    EXPECT_LT(walked, 20000);
  }
}

}  // namespace
}  // namespace store
