#pragma once

// Store-private: what a connection's two kinds offer, the Access file read only, the ODBC
// target read and written.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Error.h"
#include "Value.h"

namespace store::detail {

/// A result column: its name, its type as the connection's kind gives it, and on a target the
/// size and digits a Null bound into it needs.
struct ColumnInfo {
  std::string name;
  int sqlType = 0;  // an ODBC target's SQL type
  int mdbType = 0;  // the Access source's libmdb type
  unsigned long size = 0;
  int digits = 0;
  bool operator==(const ColumnInfo&) const = default;
};

/// An open result, read forward only.
class Cursor {
 public:
  virtual ~Cursor() = default;
  virtual const std::vector<ColumnInfo>& columns() const = 0;
  /// Moves to the next row; false past the last. \throws Error
  virtual bool advance() = 0;
  /// The values of the row advance() moved to. \throws Error
  virtual void read(std::vector<Value>& row) = 0;
  /// Moves past every row left, counting them. \throws Error
  virtual uint64_t skipRest() {
    uint64_t n = 0;
    while (advance()) ++n;
    return n;
  }
  /// Moves to the next row and reads it; false past the last. \throws Error
  bool next(std::vector<Value>& row) {
    if (!advance()) return false;
    read(row);
    return true;
  }
};

/// A statement prepared once and run with new parameters.
class Prepared {
 public:
  virtual ~Prepared() = default;
  /// \throws Error
  virtual std::unique_ptr<Cursor> run(const std::vector<Value>& parameters) = 0;
  /// Marks the parameters that compare with a code-page column (char, varchar); empty: all.
  void codePageParameters(std::vector<bool> marks) { codePage_ = std::move(marks); }

 protected:
  /// Whether the parameter at that position compares with a code-page column.
  bool comparesWithCodePage(size_t index) const {
    return index >= codePage_.size() || codePage_[index];
  }

 private:
  std::vector<bool> codePage_;
};

/// An open connection of either kind, read only.
class Backend {
 public:
  virtual ~Backend() = default;
  /// \throws Error
  virtual std::unique_ptr<Cursor> query(const std::string& sql) = 0;
  /// Frees everything; never throws.
  virtual void close() noexcept = 0;
};

/// An open connection that also prepares statements and writes: the target.
class TargetBackend : public Backend {
 public:
  /// \throws Error
  virtual std::unique_ptr<Prepared> prepare(const std::string& sql) = 0;
  /// Inserts one row and commits it. \throws Error
  virtual void insert(const std::string& table, const std::vector<const ColumnInfo*>& columns,
                      const std::vector<const Value*>& values) = 0;
  /// Inserts rows with one multi-row statement, committed at once. \throws Error
  virtual void insertRows(const std::string& table, const std::vector<const ColumnInfo*>& columns,
                          const std::vector<const std::vector<Value>*>& rows) = 0;
  /// Runs a statement that returns no rows. \throws Error
  virtual void execute(const std::string& sql) = 0;
  /// Holds a lock named after the database and this name until the connection closes, waiting
  /// at most that long for another session's and asking keepWaiting (when set) each time it
  /// finds the lock taken; false when keepWaiting said stop.
  /// \throws Error (kImportRunning when it waits in vain)
  virtual bool lockForSession(const std::string& name, int waitSeconds,
                              const std::function<bool()>& keepWaiting) = 0;
  /// Each index of the table as its column names in key order. \throws Error
  virtual std::vector<std::vector<std::string>> indexColumns(const std::string& table) = 0;
  /// Lets go of the lock lockForSession took under that name. \throws Error
  virtual void unlockForSession(const std::string& name) = 0;
  /// Parameters one statement may carry through this driver (Limits.h).
  virtual size_t parameterLimit() = 0;
  /// Seconds any statement may run (0: no limit).
  virtual void commandTimeout(int seconds) = 0;
};

}  // namespace store::detail
