// Running the cross-built Windows programs under Wine, reaching the test targets.
#pragma once

#include <map>
#include <string>

#include "TempDir.h"

namespace support {

/// Wine, the build's Wine prefix, and the drivers and path mapping of one test.
///
/// The Access file goes through unixODBC's MDBTools driver, registered under the Windows
/// driver's name. MDBTools opens the Z:\ path the program sends as a file name, looked up in
/// MDBPATH: so each file the test hands the program is linked there under that name.
class WineSetup {
 public:
  /// The Wine program, or empty when it is not installed.
  static std::string wine();
  /// False when the Windows build or Wine is missing (the test then skips).
  static bool available();

  /// Makes the named prefix once for the build; EXPECTs it did. Drivers and links live in dir.
  /// A program with a window takes a prefix of its own: a prefix's desktop draws on the display
  /// of the program that started it, and the command line's have none.
  explicit WineSetup(const TempDir& dir, const std::string& prefix = "wine-prefix");
  /// The environment for a Windows program of the test.
  const std::map<std::string, std::string>& env() const { return env_; }
  /// Registers a driver under a name, as its installer does on Windows.
  void registerDriver(const std::string& name, const std::string& library) const;
  /// The same environment with one variable left out.
  std::map<std::string, std::string> envWithout(const std::string& name) const;
  /// Ends every program of the prefix, the desktop included, and waits for them.
  void endPrefix() const;
  /// The Windows path of a Linux file, which the Access driver can then open.
  std::string windowsPath(const std::string& linuxPath) const;

 private:
  const TempDir& dir_;
  std::map<std::string, std::string> env_;
};

}  // namespace support
