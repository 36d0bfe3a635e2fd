#pragma once

// Store-private: the Access reader's child process and the pipes that reach it.

#include <sys/types.h>

#include <string>

#include "UniqueFd.h"

namespace store::detail {

/// One running reader process: its pid and its three pipes. Movable, never copied; the
/// destructor ends and reaps the child.
class ReaderProcess {
 public:
  ReaderProcess() noexcept = default;
  ReaderProcess(ReaderProcess&& other) noexcept;
  ReaderProcess& operator=(ReaderProcess&& other) noexcept;
  ReaderProcess(const ReaderProcess&) = delete;
  ReaderProcess& operator=(const ReaderProcess&) = delete;
  ~ReaderProcess();

  /// Starts the reader with a minimal environment; every answer must come within deadlineMs
  /// of the program's own waiting, or within slowFileMs while the reader waits on its file
  /// rather than working. \throws Error
  static ReaderProcess start(int deadlineMs, int slowFileMs);

  /// Sends one request without waiting for anything. \throws Error
  void send(char kind, const std::string& payload);

  /// Waits for the reader's next frame; more says whether further frames follow it, so that
  /// a reader still writing them is killed, not waited for, when it is stopped. \throws Error
  char receive(std::string* answer, bool more);

  /// Marks the reader as sending nothing more: the stream being read has reached its end.
  void settled() noexcept { busy_ = false; }

  /// Ends the reader and reaps it; a reader still busy with a request is killed.
  void stop() noexcept;

  /// The child's pid while it runs, else -1.
  pid_t pid() const noexcept { return pid_; }

 private:
  [[noreturn]] void die(const std::string& why);
  bool waitingOnItsFile(long waitedMs) const;
  bool writeAll(const std::string& s);
  void readExact(char* p, size_t n);
  void drainOutput();

  pid_t pid_ = -1;
  UniqueFd command_, answer_, output_;
  int deadlineMs_ = 0;
  int slowFileMs_ = 0;
  long long cpuAtSilence_ = -1;  // the reader's processor time halfway to the deadline, in ticks
  bool busy_ = false;  // a request is out, or a stream of rows, and not all of it read yet
};

}  // namespace store::detail
