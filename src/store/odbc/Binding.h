#pragma once

// Store-private: parameters bound as each value's own type, or in its column's shape.

#ifdef _WIN32
#include <windows.h>  // before the ODBC headers, which use its types
#endif
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>
#include <vector>

#include "../Backend.h"
#include "../Value.h"

namespace store::detail {

struct CachedStatement;

/// One parameter of a cached statement. A lookup's is bound again only when its type or size
/// changes; an insert's is bound once in its column's shape. FreeTDS unprepares and prepares
/// again at every rebind.
struct ParamSlot {
  SQLSMALLINT ctype = 0, sqlType = 0, digits = 0;
  SQLULEN size = 0;
  std::vector<char> buffer;
  SQLLEN indicator = 0;
  bool columnShaped = false;
  int family = 0;       // the column's Family, once column-shaped
  bool asText = false;  // a number or date sent as its text, for a driver that sends text
  // A long column's value: short ones go in the bound buffer like any other, longer ones from
  // here at execute time.
  bool longData = false;
  std::vector<char> longValue;
};

/// Binds a text as wide characters, as that SQL type or its long form past the type's
/// limit. \throws Error
void setText(CachedStatement& st, size_t index, const std::string& text, SQLSMALLINT sqlType);

/// A key text in ASCII, as most are, goes as it is: the same characters in every code page and
/// in UTF-8, so the driver has nothing to convert. Any other goes wide.
void setKeyText(CachedStatement& st, size_t index, const std::string& text);

/// Binds a value as its own type, so Currency stays exact and dates stay dates.
void setValue(CachedStatement& st, size_t index, const Value& v, const ColumnInfo& column);

/// Binds an insert parameter once, with the type, size and scale of its target column, so that
/// a Null, a longer text or another scale changes only what is in the buffer.
/// psqlODBC sends every value as text and formats a bound number or date struct with printf,
/// where the store writes the same digits for a fraction of the cost (a third of the INSERT's
/// client work on the full file): those go to it as text. FreeTDS sends them in binary, and
/// gets them so.
void bindForColumn(ParamSlot& p, SQLHSTMT stmt, size_t index, const ColumnInfo& column,
                   bool textDriver);

/// What a value does in its column-shaped slot.
enum class Fill {
  Done,     // it is in the slot
  Other,    // another shape: it goes bound as its own value, for the server to convert or refuse
  Inexact,  // the column cannot hold it exactly: the server would round or cut it
};

/// Puts a value into its column-shaped slot (the values that cannot be held exactly, such as a
/// fraction in an integer column, are told apart from those the server converts). \throws Error
Fill fillForColumn(ParamSlot& p, const Value& v);

/// Sends the values of long-data parameters once the driver asks for them. The driver names each
/// by the buffer it is bound to.
SQLRETURN putLongData(CachedStatement& st, SQLRETURN rc);

}  // namespace store::detail
