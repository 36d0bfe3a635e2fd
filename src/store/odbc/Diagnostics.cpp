// A failed ODBC call's diagnostics, read from its handle into an Error.
#include "Diagnostics.h"

#include <charconv>
#include <cmath>
#include <functional>

#include "../Limits.h"
#include "../Text.h"

namespace store::detail {

namespace {

void scrub(std::string& text, const std::string& secret) {
  // Short secrets would also blank ordinary words; drivers do not echo passwords anyway.
  if (secret.size() < 3) return;
  for (size_t p = text.find(secret); p != std::string::npos; p = text.find(secret, p))
    text.replace(p, secret.size(), "***");
}

}  // namespace

// Reads at most three records in the driver's order and joins them with newlines. When the handle
// holds no record, the text is a fixed message and firstState is left untouched.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE h, const std::string& secret,
                        std::string* firstState) {
  std::string out;
  for (SQLSMALLINT i = 1; i <= 3; ++i) {
    SQLWCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLWCHAR msg[1024];
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, h, i, state, &native, msg, 1024, &len);
    if (!SQL_SUCCEEDED(rc)) break;
    // The driver reports the message's full length even when it had to cut it: for 3000 characters
    // the buffer holds 1023 and a terminator, so an unclamped len would read past its end.
    if (len > 1023) len = 1023;
    std::string code = toUtf8(std::u16string(reinterpret_cast<char16_t*>(state), 5));
    if (i == 1 && firstState) *firstState = code;
    std::string line =
        "[" + code + "] " + toUtf8(std::u16string(reinterpret_cast<char16_t*>(msg), len));
    if (!out.empty()) out += "\n";
    out += line;
  }
  if (out.empty()) out = "Erro não especificado do controlador ODBC.";
  scrub(out, secret);
  return out;
}

// Call it before any other ODBC call on the handle, which would discard the records.
Error driverError(SQLSMALLINT type, SQLHANDLE h, const std::string& secret) {
  std::string state;
  std::string text = diagnostics(type, h, secret, &state);
  return Error(kFailure, text, state);
}

[[noreturn]] void fail(SQLSMALLINT type, SQLHANDLE h, const std::string& secret) {
  throw driverError(type, h, secret);
}

void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const std::string& secret) {
  // SQL_SUCCESS_WITH_INFO passes, but SQL_NO_DATA throws, so a caller that accepts it must test rc
  // first.
  if (!SQL_SUCCEEDED(rc)) fail(type, h, secret);
}

}  // namespace store::detail
