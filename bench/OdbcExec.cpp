// Runs SQL statements, one per line of standard input, on a database through an ODBC driver, so
// that the bench scripts can prepare a target with the password kept off every command line.
// Usage: IMPORTA_PASSWORD=... odbc-exec DRIVER HOST PORT DATABASE LOGIN < statements
#include <iostream>
#include <string>

#include "OdbcConnect.h"

int main(int argc, char** argv) {
  const char* password = std::getenv("IMPORTA_PASSWORD");
  if (argc != 6 || !password) {
    std::fprintf(
        stderr,
        "usage: IMPORTA_PASSWORD=... odbc-exec DRIVER HOST PORT DATABASE LOGIN < statements\n");
    return 2;
  }
  SQLHENV env;
  SQLHDBC dbc =
      bench::connect("odbc-exec", argv[1], argv[2], argv[3], argv[4], argv[5], password, &env);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    SQLHSTMT stmt;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    bench::check("odbc-exec", SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(line.data()), SQL_NTS),
                 SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
