// Looking for the reader beside the program, then in its installed place.
#include "ReaderPath.h"

#include <unistd.h>

#include "platform/Platform.h"

namespace store {

namespace {

bool executable(const std::string& path) {
  return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string readerPathFor(const std::string& programPath) {
  std::string dir = programPath.substr(0, programPath.rfind('/') + 1);
  if (!dir.empty()) {
    for (const std::string& candidate : {dir + kReaderName, dir + "../libexec/" + kReaderName})
      if (executable(candidate)) return candidate;
    // A build tree keeps programs one or two folders below its root (src/cli, tests/store).
    std::string up = dir;
    for (int level = 0; level < 3; ++level) {
      up += "../";
      std::string candidate = up + "src/store/" + kReaderName;
      if (executable(candidate)) return candidate;
    }
  }
  return {};
}

std::string readerPath() { return readerPathFor(platform::programPath()); }

}  // namespace store
