#pragma once

// Running programs from tests.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "TempDir.h"

namespace support {

/// A program run by a test, with extra environment and standard input, its outputs kept.
class ChildProcess {
 public:
  /// Starts the program; it has no controlling terminal, so its prompts answer No.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}, const std::string& input = "");
  ~ChildProcess();

  /// Waits for the end; the exit status, or -1 when a signal ended it.
  int wait();
  /// Sends a signal.
  void kill(int signal);
  std::string out() const;
  std::string err() const;
  /// The program's pid while it runs.
  pid_t pid() const { return pid_; }

 private:
  TempDir io_;
  pid_t pid_ = -1;
  int status_ = -1;
};

struct Result {
  int status = -1;
  std::string out, err;
};

/// Waits until something listens on that port of 127.0.0.1 (a proxy is a script, slow to
/// start on a busy machine); false after twenty seconds.
bool waitForListener(int port);

/// A port of 127.0.0.1 nothing listens on now.
int freePort();

/// Runs a program to its end.
Result runProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {},
                  const std::string& input = "");

}  // namespace support
