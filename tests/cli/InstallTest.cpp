// The installed and the moved programs each find their reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "ChildProcess.h"
#include "MdbWriter.h"
#include "MovClienteFile.h"
#include "TempDir.h"
#include "TestDatabase.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

const support::MovClienteFile kSource{
    .rows = R"([null, "FT", 1, 2024, null], [null, "FT", 2, 2024, "h"])"};

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(support::makeMdbFromJson(kSource.json(), dir_.file("a.mdb"), &err)) << err;
  }
  support::TempDir dir_;
};

TEST_F(Install, TheInstalledProgramsFindTheirReaderInLibexec) {
  const std::string prefix = dir_.file("prefixo");
  // Everything below runs the installed files, so a failed install ends the test here.
  support::Result r =
      support::runProgram(IMPORTA_CMAKE, {"--install", IMPORTA_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* f : {"bin/importa-tabelas", "libexec/importa-leitor-mdb"})
    EXPECT_TRUE(fs::exists(prefix + "/" + f)) << f;
#ifdef IMPORTA_WITH_UI
  EXPECT_TRUE(fs::exists(prefix + "/bin/importa-tabelas-janela"));
  EXPECT_TRUE(fs::exists(prefix + "/share/applications/importa-tabelas.desktop"));
  for (int size : {16, 32, 48, 64, 128, 256})
    EXPECT_GT(fs::file_size(prefix + "/share/icons/hicolor/" + std::to_string(size) + "x" +
                            std::to_string(size) + "/apps/importa-tabelas.png"),
              0u)
        << size;
#endif
  const std::string cli = prefix + "/bin/importa-tabelas";
  r = support::runProgram(cli, {"inspect", dir_.file("a.mdb")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "MovCliente\t2\n");

  // Only the import needs a database server; without one the checks before and after it still run.
  if (support::TestServer::available()) {
    support::TestDatabase db;
    db.execute(
        "CREATE TABLE movcliente (numregisto {serial}, tipo varchar(10), numero integer, ano "
        "integer, hash_vamor varchar(100))");
    r = support::runProgram(cli,
                            {"import", dir_.file("a.mdb"), "-S", support::TestServer::dataSource(),
                             "-U", support::TestServer::login(), "-d", db.name(), "-y", "-q"},
                            {{"IMPORTA_PASSWORD", support::TestServer::password()}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(db.scalar("select count(*) from movcliente").toText(), "2");
  }

  // Without the reader beside it, the program says so: it never falls back on the build tree.
  fs::remove(prefix + "/libexec/importa-leitor-mdb");
  r = support::runProgram(cli, {"inspect", dir_.file("a.mdb")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("não está instalado"), std::string::npos) << r.err;
}

TEST_F(Install, AMovedBuildTreeFindsItsOwnReader) {
  const std::string tree = dir_.file("arvore");
  fs::create_directories(tree + "/src/cli");
  fs::create_directories(tree + "/src/store");
  // The copies keep the src/cli and src/store layout, because the reader is looked for by its
  // place relative to the program.
  fs::copy_file(IMPORTA_CLI, tree + "/src/cli/importa-tabelas");
  fs::copy_file(IMPORTA_READER, tree + "/src/store/importa-leitor-mdb");
  support::Result r =
      support::runProgram(tree + "/src/cli/importa-tabelas", {"inspect", dir_.file("a.mdb")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "MovCliente\t2\n");
  fs::remove(tree + "/src/store/importa-leitor-mdb");
  // The reader at IMPORTA_READER is still there, so a path fixed at build time would give status 0
  // here.
  r = support::runProgram(tree + "/src/cli/importa-tabelas", {"inspect", dir_.file("a.mdb")});
  EXPECT_EQ(r.status, 1) << "the reader of the tree it came from is not used";
}

}  // namespace
}  // namespace cli
