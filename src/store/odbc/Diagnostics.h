#pragma once

// Store-private: a failed ODBC call's diagnostics, read from its handle into an Error.

#ifdef _WIN32
#include <windows.h>  // before the ODBC headers, which use its types
#endif
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>

#include "../Error.h"

namespace store::detail {

/// SQLSTATE and message of the first diagnostic records, read from the handle that failed;
/// the first record's SQLSTATE also goes to firstState.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE h, const std::string& secret,
                        std::string* firstState = nullptr);

/// The error of a call that failed on that handle.
Error driverError(SQLSMALLINT type, SQLHANDLE h, const std::string& secret = {});

/// Throws the error of a call that failed on that handle.
[[noreturn]] void fail(SQLSMALLINT type, SQLHANDLE h, const std::string& secret = {});

/// Throws the error of the call on that handle when rc says it failed.
void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const std::string& secret = {});

}  // namespace store::detail
