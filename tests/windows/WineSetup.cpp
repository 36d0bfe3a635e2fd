// The prefix made once under a lock, the driver registered, the paths linked.
#include "WineSetup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ChildProcess.h"
#include "TestDatabase.h"

namespace support {

namespace {

bool runnable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

}  // namespace

std::string WineSetup::wine() {
  for (const char* p : {"/usr/bin/wine", "/usr/bin/wine64", "/usr/lib/wine/wine64"})
    if (runnable(p)) return p;
  return {};
}

bool WineSetup::available() {
  return runnable(IMPORTA_WINDOWS_CLI) && runnable(IMPORTA_WINDOWS_WINDOW) && !wine().empty();
}

WineSetup::WineSetup(const TempDir& dir, const std::string& prefix) : dir_(dir) {
  const std::string path = std::string(IMPORTA_WINE_DIR) + "/" + prefix;
  env_ = {{"WINEPREFIX", path}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
  // Unmanaged windows: Wine draws their frames and titles, with no window manager under Xvfb.
  // A Portuguese locale of the build's own, so that Wine's message boxes say Sim and Não.
  const std::string boot =
      "test -f \"$WINEPREFIX/importa-ready\" && exit 0\n"
      "\"$0\" wineboot -i || exit 1\n"
      "\"$0\" reg add 'HKCU\\Software\\Wine\\X11 Driver' /v Managed /d N /f >/dev/null || exit 1\n"
      // A first program runs alone, and what it and the boot start in the background ends,
      // before the tests start theirs side by side.
      "\"$0\" \"$1\" --version >/dev/null || exit 1\n"
      "wineserver -w\n"
      "mkdir -p \"$WINEPREFIX-locale\"\n"
      "localedef -i pt_PT -f UTF-8 \"$WINEPREFIX-locale/pt_PT.UTF-8\" >/dev/null 2>&1\n"
      "test -d \"$WINEPREFIX-locale/pt_PT.UTF-8\" && touch \"$WINEPREFIX/importa-ready\"\n";
  Result r = runProgram("/usr/bin/flock",
                        {path + ".lock", "/bin/sh", "-c", boot, wine(), IMPORTA_WINDOWS_CLI}, env_);
  EXPECT_EQ(r.status, 0) << r.err;
  const char* sys = std::getenv("ODBCSYSINI");
  std::ifstream in(std::string(sys ? sys : "/etc") + "/odbcinst.ini");
  std::stringstream ini;
  ini << in.rdbuf();
  std::ofstream(dir_.file("odbcinst.ini"))
      << ini.str()
      << "\n[Microsoft Access Driver (*.mdb)]\nDescription=MDBTools, under the Windows name\n"
      << "Driver=libmdbodbcW.so\nFileUsage=1\n";
  env_["ODBCSYSINI"] = dir_.path();
  env_["MDBPATH"] = dir_.path();
  // TestServer drops the driver setting for the stand-in, whose driver is no Windows default.
  if (TestServer::target() == Target::SqlServer) env_["IMPORTA_SQLOLEDB_DRIVER"] = "FreeTDS";
}

void WineSetup::registerDriver(const std::string& name, const std::string& library) const {
  std::ofstream(dir_.file("odbcinst.ini"), std::ios::app)
      << "\n[" << name << "]\nDriver=" << library << "\n";
}

std::map<std::string, std::string> WineSetup::envWithout(const std::string& name) const {
  auto env = env_;
  env.erase(name);
  return env;
}

void WineSetup::endPrefix() const {
  runProgram("/bin/sh", {"-c", "wineserver -k; wineserver -w"}, env_);
}

std::string WineSetup::windowsPath(const std::string& linuxPath) const {
  // Wine's Z: drive is the root.
  std::string p = "Z:" + linuxPath;
  std::replace(p.begin(), p.end(), '/', '\\');
  std::error_code ec;
  std::filesystem::create_symlink(linuxPath, dir_.file(p), ec);
  return p;
}

}  // namespace support
