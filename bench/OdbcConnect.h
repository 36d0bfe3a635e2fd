// What the bench's bare ODBC clients share: failing loudly and connecting with the password
// taken from IMPORTA_PASSWORD, never from an argument.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

/// Ends the program with the driver's first diagnostic when a call failed.
inline void check(const char* program, SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h) {
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
  SQLCHAR state[6] = {0}, message[512] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, h, 1, state, &native, message, sizeof message, &length);
  std::fprintf(stderr, "%s: [%s] %s\n", program, state, message);
  std::exit(1);
}

/// A connection to DATABASE on HOST,PORT through DRIVER as LOGIN; the string ends with ';' so
/// that FreeTDS 1.3 does not keep the closing brace of the password.
inline SQLHDBC connect(const char* program, const char* driver, const char* host, const char* port,
                       const char* database, const char* login, const char* password,
                       SQLHENV* env) {
  std::string braced;
  for (const char* p = password; *p; ++p)
    braced += *p == '}' ? std::string("}}") : std::string(1, *p);
  std::string connect = std::string("Driver=") + driver + ";Server=" + host + ";Port=" + port +
                        ";Database=" + database + ";UID=" + login + ";PWD={" + braced + "};";
  SQLHDBC dbc;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env);
  SQLSetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, *env, &dbc);
  check(program,
        SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(connect.data()), SQL_NTS, nullptr,
                         0, nullptr, SQL_DRIVER_NOPROMPT),
        SQL_HANDLE_DBC, dbc);
  return dbc;
}

}  // namespace bench
