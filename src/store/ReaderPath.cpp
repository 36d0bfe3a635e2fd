// Looking for the reader beside the program, then in its installed place.
#include "ReaderPath.h"

#include <unistd.h>
#include <climits>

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

std::string readerPath() {
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string program = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
  return readerPathFor(program);
}

}  // namespace store
