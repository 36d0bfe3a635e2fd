// The least an ODBC client can do for the import's protocol: per row one prepared lookup and,
// the key being new, one prepared INSERT, through the same driver and with the same parameter
// types as the import, and nothing else. It shows what the driver itself costs per row. Rows
// whose key the table holds are looked up only, as the import of existing rows does.
// Usage: odbc-floor DRIVER HOST PORT DATABASE LOGIN ROWS [full]   (password in IMPORTA_PASSWORD)
//   full: the full file's four more columns (a date, a memo Null three rows in four, a Yes/No, a
//   double)
#include <sql.h>
#include <sqlucode.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "OdbcConnect.h"

namespace {

// ASCII only, which is all this client sends as wide text.
SQLLEN widen(const std::string& s, char16_t* out) {
  for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<unsigned char>(s[i]);
  return static_cast<SQLLEN>(s.size() * 2);
}

}  // namespace

int main(int argc, char** argv) {
  const char* password = std::getenv("IMPORTA_PASSWORD");
  const bool full = argc == 8 && std::string(argv[7]) == "full";
  if ((argc != 7 && !full) || !password) {
    std::fprintf(
        stderr,
        "usage: IMPORTA_PASSWORD=... odbc-floor DRIVER HOST PORT DATABASE LOGIN ROWS [full]\n");
    return 2;
  }
  const long rows = std::atol(argv[6]);
  SQLHENV env;
  SQLHDBC dbc =
      bench::connect("odbc-floor", argv[1], argv[2], argv[3], argv[4], argv[5], password, &env);
  SQLHSTMT lookup, insert;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &lookup);
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &insert);
  bench::check(
      "odbc-floor",
      SQLPrepare(lookup,
                 (SQLCHAR*)"select * from MovCliente where Tipo = ? and Numero = ? and Ano = ?",
                 SQL_NTS),
      SQL_HANDLE_STMT, lookup);
  const char* insertSql =
      full ? "INSERT INTO MovCliente (Tipo, Numero, Ano, Cliente, Valor, Data, Hash_Vamor, ID, "
             "Record, "
             "RecordDate, Nota, Pago, Taxa) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
           : "INSERT INTO MovCliente (Tipo, Numero, Ano, Cliente, Valor, Data, Hash_Vamor, "
             "ID, Record) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
  bench::check("odbc-floor", SQLPrepare(insert, (SQLCHAR*)insertSql, SQL_NTS), SQL_HANDLE_STMT,
               insert);
  // psqlODBC describes a boolean column as text, and the import sends a Yes/No there as a digit.
  SQLCHAR dbms[64] = {0};
  SQLSMALLINT dbmsLen = 0;
  SQLGetInfo(dbc, SQL_DBMS_NAME, dbms, sizeof dbms, &dbmsLen);
  const bool postgres =
      std::string(reinterpret_cast<char*>(dbms)).find("PostgreSQL") != std::string::npos;

  char16_t keyTipo[16], keyNumero[32], keyAno[16], cliente[128], hash[4];
  SQLLEN keyTipoLen = widen("FT", keyTipo), keyNumeroLen = 0, keyAnoLen = widen("2026", keyAno);
  SQLLEN clienteLen = 0, hashLen = 0, fixedLen = 0, valorLen = 0;
  char valor[32];
  long long numero = 0, ano = 2026, zero = 0;
  SQL_TIMESTAMP_STRUCT data{2026, 1, 2, 10, 0, 0, 0};
  SQLBindParameter(lookup, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_VARCHAR, 64, 0, keyTipo,
                   sizeof keyTipo, &keyTipoLen);
  SQLBindParameter(lookup, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_VARCHAR, 64, 0, keyNumero,
                   sizeof keyNumero, &keyNumeroLen);
  SQLBindParameter(lookup, 3, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_VARCHAR, 64, 0, keyAno,
                   sizeof keyAno, &keyAnoLen);
  SQLBindParameter(insert, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 64, 0, keyTipo,
                   sizeof keyTipo, &keyTipoLen);
  SQLBindParameter(insert, 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_INTEGER, 10, 0, &numero, 0,
                   &fixedLen);
  SQLBindParameter(insert, 3, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_SMALLINT, 5, 0, &ano, 0,
                   &fixedLen);
  SQLBindParameter(insert, 4, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 64, 0, cliente,
                   sizeof cliente, &clienteLen);
  SQLBindParameter(insert, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 38, 4, valor, sizeof valor,
                   &valorLen);
  SQLBindParameter(insert, 6, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0,
                   &data, 0, &fixedLen);
  SQLBindParameter(insert, 7, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 64, 0, hash, sizeof hash,
                   &hashLen);
  SQLBindParameter(insert, 8, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_INTEGER, 10, 0, &zero, 0,
                   &fixedLen);
  SQLBindParameter(insert, 9, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_INTEGER, 10, 0, &zero, 0,
                   &fixedLen);
  SQL_TIMESTAMP_STRUCT recordDate{2026, 1, 3, 11, 30, 0, 0};
  char16_t nota[64], pagoText[2];
  SQLLEN notaLen = 0, pagoLen = 0;
  long long pago = 0;
  double taxa = 0.23;
  if (full) {
    SQLBindParameter(insert, 10, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0,
                     &recordDate, 0, &fixedLen);
    SQLBindParameter(insert, 11, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 64, 0, nota,
                     sizeof nota, &notaLen);
    if (postgres)
      SQLBindParameter(insert, 12, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 5, 0, pagoText,
                       sizeof pagoText, &pagoLen);
    else
      SQLBindParameter(insert, 12, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIT, 1, 0, &pago, 0,
                       &fixedLen);
    SQLBindParameter(insert, 13, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &taxa, 0,
                     &fixedLen);
  }

  for (long i = 1; i <= rows; ++i) {
    numero = i;
    keyNumeroLen = widen(std::to_string(i), keyNumero);
    bench::check("odbc-floor", SQLExecute(lookup), SQL_HANDLE_STMT, lookup);
    SQLRETURN fetched = SQLFetch(lookup);
    bench::check("odbc-floor", fetched, SQL_HANDLE_STMT, lookup);
    // Read to the end: FreeTDS would cancel a result closed with rows unread, a round trip more.
    while (SQL_SUCCEEDED(SQLMoreResults(lookup))) {
    }
    if (fetched != SQL_NO_DATA) continue;
    clienteLen = widen("Cliente n. " + std::to_string(i) + ", Conceicao & Filhos", cliente);
    valorLen = std::snprintf(valor, sizeof valor, "%ld.2500", i);
    pago = i % 2;
    pagoText[0] = pago ? u'1' : u'0';
    pagoLen = 2;
    notaLen =
        i % 4 == 3 ? widen("Entregue em mao ao sr. " + std::to_string(i), nota) : SQL_NULL_DATA;
    bench::check("odbc-floor", SQLExecute(insert), SQL_HANDLE_STMT, insert);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, insert);
  SQLFreeHandle(SQL_HANDLE_STMT, lookup);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
