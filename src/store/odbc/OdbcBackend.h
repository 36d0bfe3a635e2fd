#pragma once

// The target side of a connection, through an ODBC driver.

#include <memory>
#include <string>

#include "../Backend.h"
#include "../ConnectionString.h"

namespace store::detail {

struct OdbcState;

/// A target reached through an ODBC driver.
class OdbcBackend : public TargetBackend {
 public:
  OdbcBackend();
  ~OdbcBackend() override;

  /// Connects, giving up after the timeout even when the driver does not; server is where the
  /// string leads, when known, so that the watchdog knows the connection's sockets. \throws Error
  void open(const std::string& odbcString, const std::string& password, int timeoutSeconds,
            const ServerAddress& server = {});

  std::unique_ptr<Cursor> query(const std::string& sql) override;
  std::unique_ptr<Prepared> prepare(const std::string& sql) override;
  void insert(const std::string& table, const std::vector<const ColumnInfo*>& columns,
              const std::vector<const Value*>& values) override;
  void insertRows(const std::string& table, const std::vector<const ColumnInfo*>& columns,
                  const std::vector<const std::vector<Value>*>& rows) override;
  void execute(const std::string& sql) override;
  bool lockForSession(const std::string& name, int waitSeconds,
                      const std::function<bool()>& keepWaiting) override;
  std::vector<std::vector<std::string>> indexColumns(const std::string& table) override;
  void unlockForSession(const std::string& name) override;
  size_t parameterLimit() override;
  void commandTimeout(int seconds) override;
  void close() noexcept override;

 private:
  class Impl;
  OdbcState& state();
  std::unique_ptr<Impl> impl_;
};

}  // namespace store::detail
