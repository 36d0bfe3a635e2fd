// How FreeTDS reaches the server: encryption as a SQL Server negotiates it, a certificate checked
// against a CA, and the freetds.conf files FreeTDS really reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "ChildProcess.h"
#include "MdbWriter.h"
#include "ScriptedForm.h"
#include "TempDir.h"
#include "TestDatabase.h"
#include "engine/Form.h"
#include "engine/ImportCommand.h"
#include "store/Connection.h"
#include "store/ConnectionString.h"

namespace store {
namespace {

/// Sets an environment variable for a test's span.
class Setting {
 public:
  Setting(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~Setting() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

const char* const kTable =
    "CREATE TABLE MovCliente (Tipo varchar(10), Numero integer, Ano integer, Hash_Vamor "
    "varchar(10))";

struct Imported {
  engine::ImportOutcome outcome;
  std::vector<std::string> errors;
};

// Imports two rows into that database of that server, typed in the server box as given.
Imported importTwoRows(const std::string& server, const std::string& password,
                       const std::string& database) {
  support::TempDir dir;
  std::string err;
  EXPECT_TRUE(support::makeMdbFromJson(R"({"tables": [{"name": "MovCliente", "columns": [
      {"name": "Tipo", "type": "text", "length": 10}, {"name": "Numero", "type": "long"},
      {"name": "Ano", "type": "integer"}, {"name": "Hash_Vamor", "type": "text", "length": 10}],
      "rows": [["FT", 1, 2024, "h"], ["FT", 2, 2024, "h"]]}]})",
                                       dir.file("a.mdb"), &err))
      << err;
  support::ScriptedForm form;
  form.folder = dir.path();
  form.tables = {{"MovCliente", "MovCliente", "2"}};
  form.fillValid(server, support::TestServer::login(), password, database);
  form.answers = {engine::kYes};
  engine::ImportCommand command(form);
  Imported r{command.run(), form.prompts(engine::kCritical)};
  return r;
}

std::vector<std::string> loginEncryption(const support::TestDatabase& db) {
  std::vector<std::string> out;
  for (const auto& r : db.requests())
    if (r.kind == "login") out.push_back(r.encryption);
  return out;
}

class Encryption : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
    if (support::TestServer::target() != support::Target::SqlServer)
      GTEST_SKIP() << "FreeTDS and TLS are the stand-in's";
  }
};

// FreeTDS asks for encryption by default and a SQL Server with a certificate (every one: it makes
// itself one) then encrypts the login packet at least; required, it encrypts everything.
TEST_F(Encryption, TheDefaultEncryptsTheLoginAndRequiredTheWholeConnection) {
  struct Case {
    const char* attributes;
    const char* encryption;  // of the import's login, as the stand-in recorded it
  };
  for (const Case& c : {Case{"", "login"}, Case{"Encryption=require", "full"}}) {
    SCOPED_TRACE(c.encryption);
    support::TestDatabase db;
    db.execute(kTable);
    Setting attributes("IMPORTA_SQLOLEDB_ATTRIBUTES", c.attributes);
    Imported r = importTwoRows(support::TestServer::dataSource(), support::TestServer::password(),
                               db.name());
    EXPECT_EQ(r.outcome, engine::ImportOutcome::Completed) << testing::PrintToString(r.errors);
    EXPECT_EQ(db.rows("select * from MovCliente").size(), 2u);
    auto logins = loginEncryption(db);
    ASSERT_FALSE(logins.empty());
    EXPECT_EQ(logins.back(), c.encryption);
  }
}

/// A stand-in of the test's own, whose certificate a CA of the test's own signed.
class CertifiedStandin {
 public:
  CertifiedStandin() {
    auto made = support::runProgram(kStandinDir + std::string("/make-test-certs"), {dir_.path()});
    EXPECT_EQ(made.status, 0) << made.err;
    std::ofstream(dir_.file("password")) << password_ << "\n";
    standin_.emplace(kStandinDir + std::string("/standin.py"),
                     std::vector<std::string>{
                         "--port-file", dir_.file("port"), "--login", support::TestServer::login(),
                         "--password-file", dir_.file("password"), "--tls-cert",
                         dir_.file("server.pem"), "--tls-key", dir_.file("server.key")});
    // The port file appears, whole, once the stand-in listens.
    for (int i = 0; i < 400 && port_.empty(); ++i) {
      std::ifstream f(dir_.file("port"));
      std::getline(f, port_);
      if (port_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }

  bool listening() const { return !port_.empty(); }
  const std::string& port() const { return port_; }
  const std::string& password() const { return password_; }
  std::string caFile() const { return dir_.file("ca.pem"); }

  /// Creates a database with the import's table, reached without a certificate check.
  void createDatabase(const std::string& name) {
    for (const std::string& sql : {"CREATE DATABASE " + name, std::string(kTable)}) {
      Connection c;
      c.ConnectionTimeout(5);
      c.Open(targetConnectionString(support::TestServer::login(),
                                    sql.rfind("CREATE DATABASE", 0) == 0 ? "master" : name,
                                    "127.0.0.1," + port_),
             "", password_);
      c.Execute(sql);
    }
  }

 private:
  static constexpr const char* kStandinDir = IMPORTA_STANDIN_DIR;
  support::TempDir dir_;
  std::string password_ = "senha-do-teste-tls";
  std::optional<support::ChildProcess> standin_;
  std::string port_;
};

// Only a freetds.conf entry's "ca file" makes FreeTDS 1.3 check the server's certificate (its ODBC
// driver has no such key and ignores those it does not know).
TEST_F(Encryption, AFreetdsEntryWithACaFileAcceptsThatCaOnly) {
  CertifiedStandin standin;
  ASSERT_TRUE(standin.listening());
  standin.createDatabase("Tarvonix0077");
  support::TempDir other;
  auto made =
      support::runProgram(std::string(IMPORTA_STANDIN_DIR) + "/make-test-certs", {other.path()});
  ASSERT_EQ(made.status, 0) << made.err;
  struct Case {
    const char* name;
    std::string caFile;
    bool imports;
  };
  const Case cases[] = {{"TheServersCa", standin.caFile(), true},
                        {"AnotherCa", other.file("ca.pem"), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir conf;
    std::ofstream(conf.file("freetds.conf"))
        << "[ImportaTls]\n\thost = 127.0.0.1\n\tport = " << standin.port()
        << "\n\ttds version = 7.4\n\tencryption = require\n\tca file = " << c.caFile
        << "\n\tcheck certificate hostname = yes\n";
    Setting file("FREETDSCONF", conf.file("freetds.conf"));
    Imported r = importTwoRows("ImportaTls", standin.password(), "Tarvonix0077");
    if (c.imports) {
      EXPECT_EQ(r.outcome, engine::ImportOutcome::Completed) << testing::PrintToString(r.errors);
    } else {
      EXPECT_NE(r.outcome, engine::ImportOutcome::Completed);
      EXPECT_EQ(r.errors.size(), 1u);
    }
  }
}

// FreeTDS finds the user's home in the password database: a file under another $HOME is not
// one it reads, so a server box named like an entry there is the server it names.
TEST_F(Encryption, AFreetdsFileUnderAnotherHomeIsNotRead) {
  support::TestDatabase db;
  db.execute(kTable);
  support::TempDir home;
  std::ofstream(home.file(".freetds.conf"))
      << "[" << support::TestServer::dataSource() << "]\n\thost = 192.0.2.1\n";
  Setting h("HOME", home.path());
  Imported r =
      importTwoRows(support::TestServer::dataSource(), support::TestServer::password(), db.name());
  EXPECT_EQ(r.outcome, engine::ImportOutcome::Completed) << testing::PrintToString(r.errors);
  EXPECT_EQ(db.rows("select * from MovCliente").size(), 2u);
}

}  // namespace
}  // namespace store
