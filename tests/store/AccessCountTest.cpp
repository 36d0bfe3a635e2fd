// Counting a source table's rows inside the reader: the same count, and the same errors, as
// walking them one by one.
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
namespace {

TEST(AccessCount, CountsTheRowsLeftWhereverTheWalkStands) {
  support::TempDir dir;
  std::string err;
  ASSERT_TRUE(support::makeMdbFromJson(
      R"({"tables": [{"name": "MovCliente", "columns": [{"name": "NumRegisto", "type": "long", "autonumber": true},
        {"name": "Tipo", "type": "text", "length": 40}], "generate": {"count": 70000, "row": [null, "FT linha {i}"]}}]})",
      dir.file("a.mdb"), &err))
      << err;
  Connection c;
  c.Open(sourceConnectionString(dir.path(), "a.mdb"));
  // Batches hold 512 rows: within one, at its edges, and well into the stream.
  for (int walked : {0, 1, 511, 512, 513, 40000, 69999}) {
    SCOPED_TRACE(walked);
    Recordset r;
    r.Open("SELECT NumRegisto FROM MovCliente", c);
    for (int i = 0; i < walked; ++i) r.MoveNext();
    EXPECT_EQ(r.countToEnd(), 70000u - walked);
    EXPECT_TRUE(r.EOF_());
    EXPECT_EQ(r.countToEnd(), 0u);
  }
  Recordset again;
  again.Open("SELECT NumRegisto FROM MovCliente", c);
  EXPECT_EQ(again.Fields().Item(0).Value(), Value(int32_t{1})) << "the reader still answers";
}

// A row the walk would fail on fails the count too, with the same description.
TEST(AccessCount, ARowTheWalkFailsOnFailsTheCount) {
  support::TempDir dir;
  std::string err;
  ASSERT_TRUE(support::makeMdbFromJson(
      R"({"format": "jet3", "tables": [{"name": "MovCliente", "columns": [{"name": "NumRegisto", "type": "long"},
        {"name": "Nome", "type": "text", "length": 20}], "generate": {"count": 3000, "row": ["{i}", "n{i}"]}}]})",
      dir.file("97.mdb"), &err))
      << err;
  {
    std::fstream f(dir.file("97.mdb"), std::ios::binary | std::ios::in | std::ios::out);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    size_t at = bytes.find("n2500");
    ASSERT_NE(at, std::string::npos);
    f.seekp(static_cast<std::streamoff>(at));
    f.put(static_cast<char>(0x81));
  }
  Connection c;
  c.Open(sourceConnectionString(dir.path(), "97.mdb"));
  Recordset r;
  r.Open("select * from MovCliente", c);
  try {
    r.countToEnd();
    ADD_FAILURE() << "counted without an error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Description(), detail::reader::jet3UndefinedByteText("Nome"));
  }
}

}  // namespace
}  // namespace store
