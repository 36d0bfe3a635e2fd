// Runs SQL statements, one per line of standard input, on a database through an ODBC driver, so
// that the bench scripts can prepare a target with the password kept off every command line.
// Usage: IMPORTA_PASSWORD=... odbc-exec DRIVER HOST PORT DATABASE LOGIN < statements
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h) {
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
  SQLCHAR state[6] = {0}, message[512] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, h, 1, state, &native, message, sizeof message, &length);
  std::fprintf(stderr, "odbc-exec: [%s] %s\n", state, message);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const char* password = std::getenv("IMPORTA_PASSWORD");
  if (argc != 6 || !password) {
    std::fprintf(stderr, "usage: IMPORTA_PASSWORD=... odbc-exec DRIVER HOST PORT DATABASE LOGIN < statements\n");
    return 2;
  }
  // The test passwords hold no braces, which the drivers' parsers read differently.
  std::string braced = password;
  std::string connect = std::string("Driver=") + argv[1] + ";Server=" + argv[2] + ";Port=" + argv[3] +
                        ";Database=" + argv[4] + ";UID=" + argv[5] + ";PWD={" + braced + "};";
  SQLHENV env;
  SQLHDBC dbc;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  check(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(connect.data()), SQL_NTS, nullptr, 0,
                         nullptr, SQL_DRIVER_NOPROMPT),
        SQL_HANDLE_DBC, dbc);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    SQLHSTMT stmt;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    check(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(line.data()), SQL_NTS), SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
