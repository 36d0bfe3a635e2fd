// Multi-row inserts: which failures are written again row by row, and statements sized for the
// link.
#include <gtest/gtest.h>

#include <chrono>

#include "TestDatabase.h"
#include "ThrottledLink.h"
#include "store/BulkInsert.h"
#include "store/Connection.h"
#include "store/Error.h"
#include "store/Limits.h"
#include "store/Recordset.h"
#include "store/StatementSize.h"

namespace store {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Only a statement the server refused wrote nothing for certain.
TEST(BulkInsertRetry, OnlyAStatementRefusedForItsDataIsWrittenAgain) {
  struct Case {
    const char* description;
    bool retried;
  } cases[] = {
      {"[23000] [FreeTDS][SQL Server]Cannot insert the value NULL into column 'cliente'", true},
      {"[23505] ERROR: duplicate key value violates unique constraint", true},
      {"[22001] [FreeTDS][SQL Server]String or binary data would be truncated.", true},
      {"[22018] [FreeTDS][SQL Server]Conversion failed", true},
      {"[42000] [FreeTDS][SQL Server]String or binary data would be truncated in table 't'", true},
      {"[42000] [FreeTDS][SQL Server]Documento 13 recusado", true},
      {"[P0001] ERROR: Documento 13 recusado", true},
      {"[40001] [FreeTDS][SQL Server]Transaction was deadlocked", true},
      {"[40003] Statement completion unknown", false},
      {"[HYT00] Tempo limite da instrução expirado: o servidor não respondeu em 30 segundos.",
       false},
      {"[HYT01] Connection timeout expired", false},
      {"[HY008] Operation canceled", false},
      {"[57014] ERROR: canceling statement due to user request", false},
      {"[08S01] [FreeTDS][SQL Server]Write to the server failed", false},
      {"[08001] Could not connect", false},
      {"[HY000] Unexpected EOF from the server", false},
      {"A ligação está fechada.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(refusedForItsData(Error(kFailure, c.description)), c.retried);
  }
  EXPECT_FALSE(refusedForItsData(Error(kFailure, commandTimeoutText(30))));
}

// A statement that outlives its timeout may still commit (the cancel can come too late): its
// rows are never sent again. On PostgreSQL a trigger makes every multi-row insert slow, so the
// row-by-row retry would succeed, as it did, and write the rows a second time had the first
// statement committed.
TEST(BulkInsertRetry, ATimeoutIsNeverRetriedRowByRow) {
  if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
  if (support::TestServer::target() != support::Target::Postgres)
    GTEST_SKIP() << "the SQL Server stand-in has no statement that waits";
  support::TestDatabase db;
  db.execute("CREATE TABLE t (c integer)");
  db.execute(
      "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF (SELECT count(*) FROM n) > 1 THEN PERFORM pg_sleep(5); END IF; RETURN NULL; END $$");
  db.execute(
      "CREATE TRIGGER slow AFTER INSERT ON t REFERENCING NEW TABLE AS n FOR EACH STATEMENT "
      "EXECUTE FUNCTION slow()");
  Connection c;
  c.Open(support::targetStringFor(db.name()), "", support::TestServer::password());
  c.CommandTimeout(1);
  Recordset shape;
  shape.Open("select * from t where 1 = 0", c, adOpenDynamic, adLockOptimistic);
  BulkInsert writer(shape, {"c"});
  std::vector<std::vector<Value>> rows(3, std::vector<Value>{Value(int32_t{1})});
  size_t written = 99;
  try {
    writer.write(rows, &written);
    ADD_FAILURE() << "the statement that timed out was written again row by row";
  } catch (const Error& e) {
    EXPECT_EQ(e.sqlState(), "HYT00") << e.Description();
  }
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(writer.fallbacks(), 0);
}

// The sizes a statement takes from the time the one before it took.
TEST(StatementSizing, StartsSmallGrowsOnAFastLinkAndShrinksOnASlowOne) {
  StatementSize size(149, 14, 30);
  EXPECT_EQ(size.rows(), kFirstStatementParameters / 14) << "nothing is known of the link yet";
  EXPECT_FALSE(size.took(size.rows(), milliseconds(3)));
  EXPECT_EQ(size.rows(), 149u) << "a fast link takes the most the driver allows";
  EXPECT_TRUE(size.took(149, seconds(15))) << "over a quarter of the timeout";
  EXPECT_EQ(size.rows(), 74u) << "as many as the last pace fits in 7.5 s";
  EXPECT_FALSE(size.took(74, seconds(7))) << "within the budget: no smaller";
  EXPECT_EQ(size.rows(), 79u);
  EXPECT_TRUE(size.took(3, seconds(40))) << "a last, short statement that was slow";
  EXPECT_EQ(size.rows(), 1u) << "never fewer than one row";

  StatementSize untimed(149, 14, 0);
  EXPECT_EQ(untimed.rows(), 149u) << "no timeout: nothing to keep within";
  EXPECT_FALSE(untimed.took(149, seconds(100)));
  EXPECT_EQ(untimed.rows(), 149u);
}

// Through a link that carries a few kilobytes a second, the first statement takes more than a
// quarter of the timeout and the next ones are made smaller: every row arrives, none times out.
TEST(StatementSizing, ASlowLinkMakesTheNextStatementsSmaller) {
  if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
  support::TestDatabase db;
  db.execute("CREATE TABLE t (c0 integer, c1 integer, c2 integer, c3 integer, c4 integer)");
  // Bytes a second that make the first statement take about twice the budget: PostgreSQL's
  // protocol sends a parameter in fewer bytes than TDS.
  support::ThrottledLink link(support::TestServer::target() == support::Target::Postgres ? 1000
                                                                                         : 2000);
  Connection c;
  link.open(c, db.name());
  c.CommandTimeout(5);
  Recordset shape;
  shape.Open("select * from t where 1 = 0", c, adOpenDynamic, adLockOptimistic);
  BulkInsert writer(shape, {"c0", "c1", "c2", "c3", "c4"});
  const size_t first = writer.rowsPerStatement();
  EXPECT_EQ(first, kFirstStatementParameters / 5);
  std::vector<std::vector<Value>> rows(first + 2, std::vector<Value>(5, Value(int32_t{7})));
  size_t written = 0;
  writer.write(rows, &written);
  EXPECT_EQ(written, rows.size());
  EXPECT_EQ(writer.shrinks(), 1);
  EXPECT_LT(writer.rowsPerStatement(), first);
  EXPECT_EQ(db.scalar("select count(*) from t").toText(), std::to_string(rows.size()));
}

}  // namespace
}  // namespace store
