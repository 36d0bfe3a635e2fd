// The tests' main: the programs' own process-wide settings, then every test.
#include <gtest/gtest.h>
#include <signal.h>

int main(int argc, char** argv) {
  // As the programs' main() does: a reader that dies fails the write, not the test program.
  ::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
