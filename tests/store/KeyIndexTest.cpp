// What the target's catalog says of a table's indexes, and whether one seeks a document key.

#include <gtest/gtest.h>

#include "TestDatabase.h"
#include "engine/DocumentKey.h"
#include "store/Connection.h"

namespace store {
namespace {

// Builds MovCliente afresh for each case with at most one index or primary key over the document
// key, then checks that keyIndexed accepts what IndexColumns reports only when Tipo, Numero and
// Ano fill the first three places, in whatever order among themselves.
TEST(KeyIndex, TheCatalogTellsAnIndexLedByTheKeyFromOneThatIsNot) {
  if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
  struct Case {
    const char* name;
    const char* constraint;  // ends the table's column list
    const char* ddl;         // run after the table; empty for none
    bool indexed;
  } cases[] = {
      {"NoIndex", "", "", false},
      {"KeyInOrder", "", "CREATE INDEX ix_doc ON MovCliente (Tipo, Numero, Ano)", true},
      {"KeyInAnotherOrderThenMore", "",
       "CREATE INDEX ix_doc ON MovCliente (Ano, Tipo, Numero, Cliente)", true},
      {"KeyAsPrimaryKey", ", CONSTRAINT pk_doc PRIMARY KEY (Tipo, Numero, Ano)", "", true},
      {"TwoOfTheThree", "", "CREATE INDEX ix_doc ON MovCliente (Tipo, Numero)", false},
      {"KeyNotLeading", "",
       "CREATE UNIQUE INDEX ix_doc ON MovCliente (NumRegisto, Tipo, Numero, Ano)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TestDatabase db;
    db.execute(
        "CREATE TABLE MovCliente (NumRegisto integer NOT NULL, Tipo varchar(10) NOT NULL, "
        "Numero integer NOT NULL, Ano integer NOT NULL, Cliente varchar(60)" +
        std::string(c.constraint) + ")");
    // Present in every case, so even NoIndex gives keyIndexed a list with an entry it must turn
    // down.
    db.execute("CREATE INDEX ix_cliente ON MovCliente (Cliente)");
    if (*c.ddl) db.execute(c.ddl);
    Connection target;
    target.Open(support::targetStringFor(db.name()), "", support::TestServer::password());
    auto indexes = target.IndexColumns("MovCliente");
    EXPECT_EQ(engine::keyIndexed(indexes), c.indexed);
    size_t withCliente = 0;
    // The size test matters in KeyInAnotherOrderThenMore, where Cliente also ends ix_doc: only the
    // one-column entry may count. Both spellings are accepted because a server may fold unquoted
    // names to lower case.
    for (auto& columns : indexes)
      if (columns.size() == 1 && (columns[0] == "Cliente" || columns[0] == "cliente"))
        ++withCliente;
    EXPECT_EQ(withCliente, 1u) << "every index is listed, each with its own columns";
  }
}

}  // namespace
}  // namespace store
