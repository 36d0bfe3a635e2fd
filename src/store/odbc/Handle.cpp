// One ODBC handle's owner, and what the driver says of a connection.
#include "Handle.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

#include "../Limits.h"
#include "../Text.h"
#include "Diagnostics.h"

namespace store::detail {

std::string infoText(SQLHDBC dbc, SQLUSMALLINT what) {
  SQLWCHAR buf[256];
  SQLSMALLINT len = 0;
  if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, what, buf, sizeof buf, &len))) fail(SQL_HANDLE_DBC, dbc);
  len = std::min<SQLSMALLINT>(len / 2, 255);
  return toUtf8(std::u16string(reinterpret_cast<char16_t*>(buf), static_cast<size_t>(len)));
}

}  // namespace store::detail
