// The Windows window under Wine and Xvfb, driven through a whole import by keystrokes as an
// operator at the keyboard would: the file chosen, the four boxes typed, the import confirmed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "MdbWriter.h"
#include "MovClienteFile.h"
#include "TempDir.h"
#include "TestDatabase.h"
#include "WineSetup.h"

namespace {

using support::Result;

// Waits for something the test watches for: a window shown, a row count reached.
bool waitFor(const std::function<bool()>& happened) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!happened()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class WineWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
    if (!support::WineSetup::available())
      GTEST_SKIP() << "no Windows build or no Wine (./dev build-windows)";
    if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/xdotool", X_OK) != 0)
      GTEST_SKIP() << "no Xvfb or xdotool (scripts/install-deps)";
  }

  Result x(const std::string& program, const std::vector<std::string>& args) {
    return support::runProgram(program, args, {{"DISPLAY", display_}});
  }
  Result xdotool(const std::vector<std::string>& args) { return x("/usr/bin/xdotool", args); }
  // The first visible window whose title holds that text.
  std::string window(const std::string& title) {
    Result r = xdotool({"search", "--onlyvisible", "--name", title});
    return r.out.substr(0, r.out.find('\n'));
  }

  std::string display_;
};

TEST_F(WineWindow, ImportsAWholeFileByKeystrokes) {
  support::TempDir dir, drivers;
  support::WineSetup wine(drivers, "wine-prefix-window");
  // A desktop left from an earlier run would draw on that run's display, now gone.
  wine.endPrefix();
  std::string err;
  ASSERT_TRUE(support::makeMdbFromJson(support::MovClienteFile{.cliente = true, .rows = R"(
      [null, "FT", 1, 2024, "Álvaro", null], [null, "FT", 2, 2024, "Conceição", "h"],
      [null, "NC", 1, 2024, "Último € ºª", null])"}
                                           .json(),
                                       dir.file("vendas.mdb"), &err))
      << err;
  wine.windowsPath(dir.file("vendas.mdb"));
  support::TestDatabase db;
  ASSERT_EQ(db.name().size(), 12u) << "typed as the company code";
  db.execute(
      "CREATE TABLE movcliente (numregisto {serial}, tipo varchar(10), numero integer, ano "
      "integer, "
      "cliente varchar(60), hash_vamor varchar(100))");

  support::ChildProcess xvfb(
      "/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
  ASSERT_TRUE(waitFor([&] { return xvfb.out().find('\n') != std::string::npos; })) << xvfb.err();
  display_ = ":" + xvfb.out().substr(0, xvfb.out().find('\n'));

  auto env = wine.env();
  env["DISPLAY"] = display_;
  env["LANG"] = "pt_PT.UTF-8";
  env["LOCPATH"] = env["WINEPREFIX"] + "-locale";
  // Started in the file's folder, which the folder list then shows.
  support::ChildProcess janela("/bin/sh",
                               {"-c", "cd \"$1\" && exec \"$0\" \"$2\"", support::WineSetup::wine(),
                                dir.path(), IMPORTA_WINDOWS_WINDOW},
                               env);
  std::string main;
  ASSERT_TRUE(waitFor([&] { return !(main = window("de Tabelas")).empty(); }))
      << janela.err() << x("/usr/bin/xwininfo", {"-root", "-tree"}).out;

  // From the drive list: the folder list, the file list and its first file, which lists the
  // table; then the four boxes, and the Import button.
  xdotool({"key", "Tab", "Tab", "Home", "Tab", "Tab"});
  xdotool({"type", support::TestServer::dataSource()});
  xdotool({"key", "Tab"});
  xdotool({"type", support::TestServer::login()});
  xdotool({"key", "Tab"});
  xdotool({"type", support::TestServer::password()});
  xdotool({"key", "Tab"});
  xdotool({"type", db.name()});
  xdotool({"key", "Tab", "space"});

  std::string box;
  ASSERT_TRUE(waitFor([&] { return !(box = window("^Importa Tabelas$")).empty(); }))
      << "the confirmation";
  xdotool({"key", "Return"});  // Sim, the default button
  ASSERT_TRUE(
      waitFor([&] { return db.scalar("SELECT count(*) FROM movcliente").toText() == "3"; }));
  std::string end;
  ASSERT_TRUE(waitFor([&] { return !(end = window("^Importa Tabelas$")).empty() && end != box; }))
      << "Fim do processo de Importação";

  Result where = xdotool({"getwindowgeometry", "--shell", main});
  std::map<std::string, std::string> g;
  std::istringstream lines(where.out);
  for (std::string line; std::getline(lines, line);)
    if (auto eq = line.find('='); eq != std::string::npos)
      g[line.substr(0, eq)] = line.substr(eq + 1);
  Result shot = x("/usr/bin/import", {"-window", "root", "-crop",
                                      g["WIDTH"] + "x" + g["HEIGHT"] + "+" + g["X"] + "+" + g["Y"],
                                      "+repage", IMPORTA_WINDOW_SCREENSHOT});
  EXPECT_EQ(shot.status, 0) << shot.err;

  xdotool({"key", "Return", "Escape"});  // the message, then Fechar
  EXPECT_EQ(janela.wait(), 0) << janela.err() << janela.out();
  wine.endPrefix();
  auto rows = db.rows("SELECT tipo, numero, ano, cliente FROM movcliente ORDER BY tipo, numero");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][3].toText(), "Álvaro");
  EXPECT_EQ(rows[1][3].toText(), "Conceição");
  EXPECT_EQ(rows[2][3].toText(), "Último € ºª");
}

}  // namespace
