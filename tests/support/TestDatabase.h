#pragma once

// The test servers, a database of a test's own, and SQL that both servers read.

#include <memory>
#include <string>
#include <vector>

#include "store/Connection.h"
#include "store/Value.h"

namespace support {

/// The servers scripts/with-test-db starts; each target test runs once against each.
enum class Target {
  Postgres,  // PostgreSQL through psqlODBC
  SqlServer  // the SQL Server stand-in (tests/support/tds-standin) through FreeTDS
};

/// Points IMPORTA_TEST_TDS_PORT and _RECORD at a stand-in of this process's own when
/// scripts/with-test-db offers them (IMPORTA_TEST_TDS_SPAWN); else leaves them as they are.
void useOwnStandin();

/// The target server of this test process, reached through SQLOLEDB.
///
/// CTest names each target test "pg.<suite>.<test>" or "tds.<suite>.<test>" and sets
/// IMPORTA_TEST_TARGET to "postgres" or "standin"; run by hand, a test binary uses PostgreSQL.
struct TestServer {
  static Target target();
  /// False when the tests run without the script (the test then skips).
  static bool available();
  static std::string dataSource();  // "127.0.0.1,PORT"
  static std::string login();
  static std::string password();
  /// The database that always exists, where databases are created and dropped.
  static std::string adminDatabase();
};

/// One request the stand-in received, from its record.
struct Request {
  int conn = 0;      // the session it came on, numbered by the stand-in
  int request = 0;   // the round trip within that session: several RPC calls may share one
  std::string kind;  // "login", "batch", "rpc", "attention"
  std::string proc;  // for "rpc": sp_prepexec, sp_execute, sp_unprepare...
  std::string sql;
  int params = 0;          // parameters in the request, the procedure's own included
  std::string decl;        // the parameters' declaration text, if any
  std::string encryption;  // for "login": "none", "login" (the login packet alone) or "full"
};

/// A database of one test's own, dropped when the test ends.
class TestDatabase {
 public:
  TestDatabase();
  ~TestDatabase();

  /// The database name, which the test types as the company code.
  const std::string& name() const { return name_; }
  /// Runs statements on the database, written in the dialect() of both targets.
  void execute(const std::string& sql);
  /// Every row of a query, values in column order.
  std::vector<std::vector<store::Value>> rows(const std::string& sql);
  /// The single value of a query.
  store::Value scalar(const std::string& sql);
  /// What the stand-in received for this database so far, in order; empty on PostgreSQL.
  std::vector<Request> requests() const;

 private:
  std::string name_;
  std::unique_ptr<store::Connection> connection_;
};

/**
 * SQL for the test target: the few places where the two servers' DDL differs are written as
 * placeholders, `{serial}` (an identity column from 1), `{serial:N}` (from N), `{timestamp}`
 * (a date and time) and `{text}` (text of any length). Everything else must be SQL both servers
 * read alike.
 */
std::string dialect(const std::string& sql);

/// The SQLOLEDB string for a database of the test server.
std::string targetStringFor(const std::string& database);

}  // namespace support
