// A table whose walk falls short of the rows it declares is not listed with the rows walked:
// the inspection fails silently, like any damaged file, and the list stays empty.
#include <gtest/gtest.h>

#include <fstream>

#include "MdbWriter.h"
#include "ScriptedForm.h"
#include "TempDir.h"
#include "inspect/SourceInspection.h"

namespace inspect {
namespace {

TEST(ShortTableInspection, ListsNothingRatherThanTheRowsItCouldWalk) {
  support::TempDir dir;
  std::string err;
  ASSERT_TRUE(support::makeMdbFromJson(
      R"({"tables": [{"name": "MovCliente", "columns": [{"name": "NumRegisto", "type": "long", "autonumber": true},
        {"name": "Tipo", "type": "text", "length": 40}], "generate": {"count": 2000, "row": [null, "FT linha {i} com texto"]}}]})",
      dir.file("a.mdb"), &err))
      << err;
  std::fstream f(dir.file("a.mdb"), std::ios::binary | std::ios::in | std::ios::out);
  std::string bytes((std::istreambuf_iterator<char>(f)), {});
  size_t last = 0;
  for (size_t p = 1; p < bytes.size() / 4096; ++p)
    if (bytes[p * 4096] == 1 && static_cast<unsigned char>(bytes[p * 4096 + 12]) > 20) last = p;
  ASSERT_GT(last, 0u);
  f.seekp(static_cast<std::streamoff>(last * 4096));
  f << std::string(4096, '\x7f');
  f.close();

  support::ScriptedForm form;
  form.folder = dir.path();
  form.selected = "a.mdb";
  EXPECT_FALSE(SourceInspection(form).run());
  EXPECT_TRUE(form.tables.empty());
  EXPECT_TRUE(form.messages.empty());
}

}  // namespace
}  // namespace inspect
