// The --log file: one CSV line per source row, on disk before the row is written.
#pragma once

#include <sys/types.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace cli {

using platform::FileId;
using platform::fileId;

/**
 * A row's line is written before its insert is sent, with the result "pendente", and turned
 * into "inserido" in place once the row is written: a row in the target always has its line,
 * even after a kill. A line still "pendente" names a row whose insert was under way when the
 * run ended; whether it reached the target the next run's lookup tells.
 */
class RunLog {
 public:
  RunLog() = default;
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  enum class Opened { Ok, IsSource, Failed };
  /// Opens the file, refusing one of the sources before anything in it changes, then empties
  /// it and writes the header; *err says why when it is not Ok.
  Opened open(const std::string& path, const std::vector<FileId>& sources, std::string* err);
  bool isOpen() const { return fd_ >= 0; }
  /// The line of a row about to be inserted; false once the log cannot be written.
  bool pending(const std::string& file, const std::string& tipo, const std::string& numero,
               const std::string& ano);
  /// A row's result: its pending line settled when it has one, else a new line; false once
  /// the log cannot be written.
  bool row(const std::string& file, const std::string& tipo, const std::string& numero,
           const std::string& ano, const char* result);
  /// Why the log could not be written, or empty.
  const std::string& failure() const { return failure_; }
  /// Puts what was written on disk and closes the file; false with failure() set.
  bool close();

  /// Results as written in the file.
  static constexpr const char* kPending = "pendente";
  static constexpr const char* kInserted = "inserido";
  /// Written alone after the multi-row statement it was in was refused for its data.
  static constexpr const char* kInsertedAlone = "inserido (linha a linha)";
  static constexpr const char* kWouldInsert = "inserido (simulação)";
  static constexpr const char* kExisting = "existente";
  static constexpr const char* kStopped = "parado";
  static constexpr const char* kFailed = "erro";

 private:
  struct Pending {
    std::string tipo, numero, ano;
    off_t resultAt;
  };
  bool write(const std::string& line);
  bool fail(int err);

  int fd_ = -1;
  bool seekable_ = false;  // a regular file, whose pending lines can be settled in place
  off_t size_ = 0;
  std::deque<Pending> pending_;
  std::string path_, failure_;
};

/// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csvField(const std::string& value);

}  // namespace cli
