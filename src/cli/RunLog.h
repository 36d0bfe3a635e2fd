// The --log file: one CSV line per source row, written as soon as the row's fate is known.
#pragma once

#include <string>

namespace cli {

/// Each line reaches the file before the next row starts, so a stopped or killed run still
/// leaves a true record of every row it settled.
class RunLog {
 public:
  RunLog() = default;
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  /// Creates or empties the file and writes the header; false with *err on failure.
  bool open(const std::string& path, std::string* err);
  bool isOpen() const { return fd_ >= 0; }
  /// Appends one row: the file it came from, its key and its result.
  void row(const std::string& file, const std::string& tipo, const std::string& numero,
           const std::string& ano, const char* result);

  /// Results as written in the file.
  static constexpr const char* kInserted = "inserido";
  /// Written alone after the multi-row statement it was in was refused for its data.
  static constexpr const char* kInsertedAlone = "inserido (linha a linha)";
  static constexpr const char* kWouldInsert = "inserido (simulação)";
  static constexpr const char* kExisting = "existente";
  static constexpr const char* kStopped = "parado";
  static constexpr const char* kFailed = "erro";

 private:
  void write(const std::string& line);
  int fd_ = -1;
};

/// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csvField(const std::string& value);

}  // namespace cli
