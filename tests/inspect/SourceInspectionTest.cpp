// A click on a file: MovCliente listed with its count, or an empty list and no word.
#include <gtest/gtest.h>

#include <fstream>

#include "MdbWriter.h"
#include "ScriptedForm.h"
#include "TempDir.h"
#include "inspect/SourceInspection.h"

namespace inspect {
namespace {

// Writes small Access files into a temporary folder, has SourceInspection run on one of them as a
// click would, and checks what is left in a ScriptedForm. The form lives for a whole test, so its
// table list and messages carry over from one click to the next; the tests use this to see that an
// inspection replaces or clears what the one before it listed.
class Inspection : public ::testing::Test {
 protected:
  void SetUp() override { form_.folder = dir_.path(); }

  void write(const std::string& name, const std::string& tables) {
    std::string err;
    ASSERT_TRUE(support::makeMdbFromJson(R"({"tables": [)" + tables + "]}", dir_.file(name), &err))
        << err;
  }
  // The null leaves NumRegisto to be numbered by the writer; a count of 0 gives a table with its
  // columns and no rows.
  static std::string movCliente(long long rows) {
    return R"({"name": "MovCliente", "columns": [{"name": "NumRegisto", "type": "long", "autonumber": true},
      {"name": "Tipo", "type": "text", "length": 5}], "generate": {"count": )" +
           std::to_string(rows) + R"(, "row": [null, "FT"]}})";
  }
  bool click(const std::string& name) {
    form_.selected = name;
    return SourceInspection(form_).run();
  }

  support::TempDir dir_;
  support::ScriptedForm form_;
};

TEST_F(Inspection, ListsMovClienteWithItsRowCount) {
  struct Case {
    long long rows;
    const char* shown;
  } cases[] = {{3, "3"}, {1000, "1000"}, {1, "1"}};
  // The same form and file name serve each pass, so the size check fails if an earlier item stays.
  // Ending with 1 after 1000 would show a stale count.
  for (auto& c : cases) {
    SCOPED_TRACE(c.rows);
    write("a.mdb", movCliente(c.rows));
    EXPECT_TRUE(click("a.mdb"));
    ASSERT_EQ(form_.tables.size(), 1u);
    EXPECT_EQ(form_.tables[0].text, "MovCliente");
    EXPECT_EQ(form_.tables[0].sub1, "MovCliente");
    EXPECT_EQ(form_.tables[0].sub2, c.shown);
  }
  EXPECT_TRUE(form_.messages.empty());
}

TEST_F(Inspection, LeavesTheListEmptySilentlyWhenNothingCanBeListed) {
  write("vazia.mdb", movCliente(0));
  write("sem.mdb",
        R"({"name": "Outra", "columns": [{"name": "NumRegisto", "type": "long"}], "rows": [[1]]})");
  write("semcoluna.mdb",
        R"({"name": "MovCliente", "columns": [{"name": "Tipo", "type": "long"}], "rows": [[1]]})");
  { std::ofstream(dir_.file("texto.mdb")) << "isto não é uma base de dados\n"; }
  write("bom.mdb", movCliente(3));
  std::ifstream in(dir_.file("bom.mdb"), std::ios::binary);
  // The cut copy keeps 3 * 4096 + 17 = 12305 bytes: three whole pages and a piece of the fourth.
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  { std::ofstream(dir_.file("cortado.mdb"), std::ios::binary) << bytes.substr(0, 3 * 4096 + 17); }
  // Nothing writes nada.mdb: it is the case of a file that does not exist.
  for (const char* name :
       {"vazia.mdb", "sem.mdb", "semcoluna.mdb", "texto.mdb", "cortado.mdb", "nada.mdb"}) {
    SCOPED_TRACE(name);
    // The good click fills the list first, so an empty list afterwards is the work of the failing
    // click.
    ASSERT_TRUE(click("bom.mdb"));
    EXPECT_FALSE(click(name));
    EXPECT_TRUE(form_.tables.empty()) << "a good inspection followed by this file ends empty";
  }
  EXPECT_TRUE(form_.messages.empty());
}

TEST_F(Inspection, TheSameFileTwiceGivesOneItem) {
  write("a.mdb", movCliente(3));
  click("a.mdb");
  click("a.mdb");
  EXPECT_EQ(form_.tables.size(), 1u);
}

}  // namespace
}  // namespace inspect
