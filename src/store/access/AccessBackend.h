#pragma once

// The source side of a connection: an Access file read by a child process.

#include <cstdint>
#include <memory>
#include <string>

#include "../Backend.h"
#include "../Connection.h"
#include "../reader/ReaderProcess.h"

namespace store::detail {

/// An Access file read by a reader process of its own, answering within a deadline.
class AccessBackend : public Backend {
 public:
  /// How long the reader may take for any one answer. A batch of rows takes milliseconds; a
  /// damaged file that sends libmdb round in circles is given up on after this.
  static constexpr int kDeadlineMs = 5000;
  /// How long a reader waiting on its file (a slow network share) is waited for: as long as a
  /// statement on the target.
  static constexpr int kSlowFileMs = kCommandTimeoutSeconds * 1000;

  AccessBackend() = default;
  ~AccessBackend() override;
  AccessBackend(const AccessBackend&) = delete;
  AccessBackend& operator=(const AccessBackend&) = delete;

  /// Starts the reader and opens the file. \throws Error
  void open(const std::string& path, int deadlineMs = kDeadlineMs, int slowFileMs = kSlowFileMs);

  std::unique_ptr<Cursor> query(const std::string& sql) override;
  void close() noexcept override;

  /// The next batch of rows the reader streamed for the query with that generation. \throws Error
  char askForRows(uint64_t generation, std::string* answer);

  /// Ends the stream of the query with that generation and counts the rows it had left, those
  /// already sent included. \throws Error
  uint64_t countRest(uint64_t generation);

  /// The reader's pid while the file is open, else -1.
  pid_t readerPid() const noexcept { return reader_.pid(); }

 private:
  char ask(char kind, const std::string& payload, std::string* answer, bool streamFollows);

  ReaderProcess reader_;
  bool open_ = false;
  bool streaming_ = false;  // the reader is sending a query's rows and has not sent the last
  uint64_t generation_ = 0;
};

}  // namespace store::detail
