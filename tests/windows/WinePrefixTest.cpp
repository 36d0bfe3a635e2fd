// Makes one of the build's Wine prefixes before the Wine tests start, so that none of them holds
// a test slot while the first boot runs.
#include <gtest/gtest.h>

#include "TempDir.h"
#include "WineSetup.h"

namespace {

TEST(WinePrefix, IsMade) {
  if (!support::WineSetup::available())
    GTEST_SKIP() << "no Windows build or no Wine (./dev build-windows)";
  support::TempDir dir;
  support::WineSetup wine(dir, IMPORTA_PREFIX);
}

}  // namespace
