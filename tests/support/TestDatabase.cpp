/*
 * Gives a test its own PostgreSQL database on the server that environment variables describe. The
 * constructor creates it through a short connection to "postgres", then opens the lasting
 * connection that queries run on; the destructor closes that one before it drops the database.
 * Creating and dropping go through the separate connection because PostgreSQL will not drop the
 * database a session is connected to.
 */
#include "TestDatabase.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "store/ConnectionString.h"
#include "store/Recordset.h"

namespace support {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void run(const std::string& database, const std::string& sql) {
  store::Connection c;
  c.ConnectionTimeout(10);
  c.Open(targetStringFor(database), "", TestServer::password());
  c.Execute(sql);
  c.Close();
}

}  // namespace

bool TestServer::available() { return !env("IMPORTA_TEST_PG_PORT").empty(); }
std::string TestServer::dataSource() { return "127.0.0.1," + env("IMPORTA_TEST_PG_PORT"); }
std::string TestServer::login() { return env("IMPORTA_TEST_PG_USER"); }
std::string TestServer::password() { return env("IMPORTA_TEST_PG_PASSWORD"); }

std::string targetStringFor(const std::string& database) {
  return store::targetConnectionString(TestServer::login(), database, TestServer::dataSource());
}

TestDatabase::TestDatabase() {
  // Twelve characters, so that the name can be typed as a company code.
  static std::atomic<int> counter{0};
  for (int attempt = 0;; ++attempt) {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    char name[16];
    // One letter, five digits of the process id and six of the clock make twelve; the lower-case
    // letter keeps PostgreSQL's folding of unquoted names from changing it.
    std::snprintf(name, sizeof name, "t%05d%06lld", static_cast<int>(::getpid() % 100000),
                  static_cast<long long>((stamp / 1000 + counter++ * 7919) % 1000000));
    name_ = name;
    try {
      run("postgres", "CREATE DATABASE " + name_ + " ENCODING 'UTF8'");
      break;
    } catch (...) {
      // A failed creation, such as a name already taken, is tried again under a new name; the
      // sixth failure goes to the caller.
      if (attempt == 5) throw;
    }
  }
  connection_ = std::make_unique<store::Connection>();
  connection_->ConnectionTimeout(10);
  connection_->Open(targetStringFor(name_), "", TestServer::password());
}

TestDatabase::~TestDatabase() {
  connection_.reset();
  // An exception leaving a destructor would end the test program, so a failed drop is ignored.
  try {
    run("postgres", "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (...) {
  }
}

void TestDatabase::execute(const std::string& sql) { connection_->Execute(sql); }

std::vector<std::vector<store::Value>> TestDatabase::rows(const std::string& sql) {
  store::Recordset r;
  r.Open(sql, *connection_);
  std::vector<std::vector<store::Value>> out;
  while (!r.EOF_()) {
    std::vector<store::Value> row;
    for (int i = 0; i < r.Fields().Count(); ++i) row.push_back(r.Fields().Item(i).Value());
    out.push_back(std::move(row));
    r.MoveNext();
  }
  return out;
}

store::Value TestDatabase::scalar(const std::string& sql) {
  auto r = rows(sql);
  if (r.empty() || r[0].empty()) throw std::runtime_error("no value from: " + sql);
  return r[0][0];
}

}  // namespace support
