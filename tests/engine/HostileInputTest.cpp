// Passwords, values and keys that could break a statement are used literally or refused.
#include <gtest/gtest.h>

#include "MdbWriter.h"
#include "MovClienteFile.h"
#include "ScriptedForm.h"
#include "TempDir.h"
#include "TestDatabase.h"
#include "engine/ImportCommand.h"
#include "store/Connection.h"
#include "store/ConnectionString.h"

namespace engine {
namespace {

// Each test owns its temporary folder, database and form. The helpers share them: write() sets the
// source file, import() runs it against the database, and errors() reads the messages of the
// latest run only, because import() starts from a new form.
class HostileInput : public ::testing::Test {
 protected:
  // A skip here also skips the test body, so no test reaches a null db_. The one default row has
  // the key FT / 1 / 2024 and serves tests that do not call write() themselves.
  void SetUp() override {
    if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
    db_ = std::make_unique<support::TestDatabase>();
    write(R"([null, "FT", 1, 2024, null])");
  }
  // Tipo is 40 characters wide so that the hostile keys fit; the DROP TABLE one alone takes 28.
  // The ASSERT leaves only this helper, so after a failure here the calling test still goes on.
  void write(const std::string& rows) {
    std::string err;
    support::MovClienteFile file{.tipoLength = 40, .hashVamorLength = 10, .rows = rows};
    ASSERT_TRUE(support::makeMdbFromJson(file.json(), dir_.file("a.mdb"), &err)) << err;
  }
  // The first Yes answers the confirmation. The answers passed in follow it, one for each
  // duplicate prompt the caller expects.
  ImportOutcome import(const std::string& server, const std::string& login,
                       const std::string& password, const std::string& code,
                       std::deque<int> answers = {}) {
    form_ = support::ScriptedForm();
    form_.folder = dir_.path();
    form_.tables.push_back({"MovCliente", "MovCliente", "1"});
    form_.fillValid(server, login, password, code);
    form_.answers = {kYes};
    for (int a : answers) form_.answers.push_back(a);
    return ImportCommand(form_).run();
  }
  // Without a critical message this is an empty string, so it can be streamed after any failed
  // expectation.
  std::string errors() {
    std::string all;
    for (auto& m : form_.prompts(kCritical)) all += m + "\n";
    return all;
  }

  support::TempDir dir_;
  std::unique_ptr<support::TestDatabase> db_;
  support::ScriptedForm form_;
};

// A password made of the characters that build connection strings is used as it is: the
// role with that very password is reached. (psqlODBC honours ODBC's braces only for PWD, so a
// login or company code with such characters is refused there: the next test.)
TEST_F(HostileInput, APasswordIsUsedLiterally) {
  // PostgreSQL roles belong to the whole server and not to one database, so the role takes its
  // name from this test's database and is dropped at the end.
  const std::string role = "h" + db_->name();
  const std::string password = " p;w}d{=x'\"€ ";
  const bool standin = support::TestServer::target() == support::Target::SqlServer;
  // Both literals must spell the password above: the doubled quote in x'' is SQL's way to write
  // the single one in x'. If one changes, the others must follow.
  db_->execute(standin ? "CREATE LOGIN " + role + " WITH PASSWORD = ' p;w}d{=x''\"€ '"
                       : "CREATE ROLE " + role + " LOGIN PASSWORD ' p;w}d{=x''\"€ '");
  db_->execute(
      "CREATE TABLE movcliente (tipo varchar(40), numero integer, ano integer, hash_vamor "
      "varchar(10))");
  // In PostgreSQL a new role has no rights on a table somebody else created, so without the grant
  // the import would fail for a reason other than the password.
  if (!standin) db_->execute("GRANT ALL ON movcliente TO " + role);
  EXPECT_EQ(import(support::TestServer::dataSource(), role, password, db_->name()),
            ImportOutcome::Completed)
      << errors();
  EXPECT_EQ(db_->scalar("select count(*) from movcliente").toText(), "1");
  // Only the leading space is dropped here, so this run fails only if that space counts in the
  // login.
  EXPECT_EQ(import(support::TestServer::dataSource(), role, password.substr(1), db_->name()),
            ImportOutcome::Failed)
      << "the spaces at its ends are part of it";
  if (standin) {
    db_->execute("DROP LOGIN " + role);
  } else {
    // PostgreSQL refuses to drop a role that still holds privileges, so the revoke has to come
    // first.
    db_->execute("REVOKE ALL ON movcliente FROM " + role);
    db_->execute("DROP ROLE " + role);
  }
}

// Each case spoils one of the four connection fields and keeps the others valid, so a failure
// belongs to that field. The outcome must be Failed and not Refused: both spoiled codes are 12
// characters long ("xy;UID=impor", or 10 plus two braces), so they pass the length check and are
// stopped later.
TEST_F(HostileInput, ValuesThatCannotBeUsedAsTheyAreEndInTheErrorReport) {
  db_->execute(
      "CREATE TABLE movcliente (tipo varchar(40), numero integer, ano integer, hash_vamor "
      "varchar(10))");
  const std::string server = support::TestServer::dataSource();
  struct Case {
    const char* name;
    std::string server, login, password, code;
  } cases[] = {
      {"a key after the port", server + ";Database=postgres", support::TestServer::login(),
       support::TestServer::password(), db_->name()},
      {"another database in the login", server, support::TestServer::login() + ";Database=postgres",
       support::TestServer::password(), db_->name()},
      {"a thousand characters of login", server, std::string(1000, 'x'),
       support::TestServer::password(), db_->name()},
      {"a password with a key in it", server, support::TestServer::login(),
       support::TestServer::password() + "};UID=postgres", db_->name()},
      {"a code with a key in it", server, support::TestServer::login(),
       support::TestServer::password(), "xy;UID=impor"},
      {"a code in braces", server, support::TestServer::login(), support::TestServer::password(),
       "{" + db_->name().substr(0, 10) + "}"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(import(c.server, c.login, c.password, c.code), ImportOutcome::Failed);
    EXPECT_EQ(form_.prompts(kCritical).size(), 1u);
    // The report must not show the password, even when the case sends it with more text behind it.
    // This needs a test password that is not empty, as searching for an empty string finds it at
    // position 0.
    EXPECT_EQ(errors().find(support::TestServer::password()), std::string::npos);
  }
  EXPECT_EQ(db_->scalar("select count(*) from movcliente").toText(), "0");
}

// The first run must insert all six rows, the second must find each of them again, and a third,
// with a new file, meets a value that text cannot hold.
TEST_F(HostileInput, DocumentKeysAreMatchedLiterallyAndNeverRunAsSql) {
  db_->execute(
      "CREATE TABLE movcliente (tipo varchar(40), numero integer, ano integer, hash_vamor "
      "varchar(10))");
  const char* rows =
      R"([null, "O'Brien", 1, 2024, null], [null, "'; DROP TABLE movcliente; --", 2, 2024, null],
      [null, "x' OR '1'='1", 3, 2024, null], [null, "-- comentário", 4, 2024, null], [null, "ação € º ª", 5, 2024, null],
      [null, "a\"b;c", 6, 2024, null])";
  write(rows);
  const std::string server = support::TestServer::dataSource();
  EXPECT_EQ(
      import(server, support::TestServer::login(), support::TestServer::password(), db_->name()),
      ImportOutcome::Completed)
      << errors() << form_.events.size();
  EXPECT_EQ(db_->scalar("select count(*) from movcliente").toText(), "6");
  // With the doubled quotes read as single ones, this looks for the text x' OR '1'='1 itself.
  // Exactly one row has it; run as a condition, it would have matched others too.
  EXPECT_EQ(db_->scalar("select count(*) from movcliente where tipo = 'x'' OR ''1''=''1'").toText(),
            "1");
  EXPECT_EQ(import(server, support::TestServer::login(), support::TestServer::password(),
                   db_->name(), {kYes, kYes, kYes, kYes, kYes, kYes}),
            ImportOutcome::Completed);
  // One confirmation and six duplicate prompts make seven. Yes at a duplicate skips that row, so
  // the count below stays at six.
  EXPECT_EQ(form_.prompts(kYesNo).size(), 7u) << "every key found again, each by itself";
  EXPECT_EQ(db_->scalar("select count(*) from movcliente").toText(), "6");

  write(
      R"([null, "antes", 7, 2024, null], [null, "nul\u0000aqui", 8, 2024, null], [null, "depois", 9, 2024, null])");
  EXPECT_EQ(
      import(server, support::TestServer::login(), support::TestServer::password(), db_->name()),
      ImportOutcome::Failed)
      << "a NUL cannot be stored as text: refused, not cut";
  // Of the keys 7, 8 and 9 only 7 is stored: 8 is refused and ends the run before 9 is written.
  EXPECT_EQ(db_->scalar("select count(*) from movcliente where numero >= 7").toText(), "1")
      << "the row before it stays";
}

}  // namespace
}  // namespace engine
