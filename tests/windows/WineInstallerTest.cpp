// The Windows installer under Wine: both programs where it was told, runnable, and taken away
// again by its uninstaller.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "ChildProcess.h"
#include "TempDir.h"
#include "WineSetup.h"

namespace {

namespace fs = std::filesystem;

TEST(WineInstaller, PutsBothProgramsInPlaceAndTakesThemAway) {
  if (!support::WineSetup::available() || ::access(IMPORTA_WINDOWS_INSTALLER, R_OK) != 0)
    GTEST_SKIP() << "no installer or no Wine (./dev build-windows, with NSIS installed)";
  support::TempDir dir, drivers;
  support::WineSetup wine(drivers);
  const std::string dest = dir.file("destino"), at = wine.windowsPath(dest);
  auto run = [&](std::vector<std::string> args) {
    return support::runProgram(support::WineSetup::wine(), args, wine.env());
  };
  support::Result r = run({IMPORTA_WINDOWS_INSTALLER, "/S", "/D=" + at});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* f : {"importa-tabelas.exe", "importa-tabelas-janela.exe", "desinstalar.exe"})
    EXPECT_TRUE(fs::exists(dest + "/" + f)) << f;
  r = run({at + "\\importa-tabelas.exe", "--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find_first_of("\r\n")), "importa-tabelas " IMPORTA_VERSION_TEXT);

  // Run in place, so that it ends before it returns.
  r = run({at + "\\desinstalar.exe", "/S", "_?=" + at});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(dest + "/importa-tabelas.exe"));
  EXPECT_FALSE(fs::exists(dest + "/importa-tabelas-janela.exe"));
}

}  // namespace
