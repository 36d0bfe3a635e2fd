#pragma once

#include <memory>
#include <string>
#include <vector>

#include "store/Connection.h"
#include "store/Value.h"

namespace support {

/// The throwaway PostgreSQL that scripts/with-test-db starts, reached through SQLOLEDB.
struct TestServer {
  /// False when the tests run without the script (the test then skips).
  static bool available();
  static std::string dataSource();  // "127.0.0.1,PORT"
  static std::string login();
  static std::string password();
};

/// A database of one test's own, dropped when the test ends.
class TestDatabase {
 public:
  TestDatabase();
  ~TestDatabase();

  /// The database name, which the test types as the company code.
  const std::string& name() const { return name_; }
  /// Runs statements on the database.
  void execute(const std::string& sql);
  /// Every row of a query, values in column order.
  std::vector<std::vector<store::Value>> rows(const std::string& sql);
  /// The single value of a query.
  store::Value scalar(const std::string& sql);

 private:
  std::string name_;
  std::unique_ptr<store::Connection> connection_;
};

/// The SQLOLEDB string for a database of the test server.
std::string targetStringFor(const std::string& database);

}  // namespace support
