#pragma once

// Store-private: statement handles: the prepared ones kept, the insert's text, results read out.

#ifdef _WIN32
#include <windows.h>  // before the ODBC headers, which use its types
#endif
#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <string>
#include <vector>

#include "../Backend.h"
#include "Binding.h"
#include "Handle.h"

namespace store::detail {

struct OdbcState;
class Running;

/// A statement prepared once and kept, with its parameters.
struct CachedStatement {
  Handle handle;
  std::vector<ParamSlot> params;
};

/// The INSERT last run, so that the next row into the same columns finds it without
/// building and hashing its text again.
struct LastInsert {
  std::string table;
  std::vector<std::string> columns;
  size_t rows = 0;
  CachedStatement* statement = nullptr;
};

/// psqlODBC has read the whole result already, and closing costs it a quarter of what asking
/// for more results does: only FreeTDS is read to the end.
void finishResults(SQLHSTMT stmt, bool drain) noexcept;

/// A new statement handle, with the connection's statement timeout.
Handle newStatement(OdbcState& s);

/// After a failed execute the driver's prepared handle may be dead (FreeTDS keeps one after a
/// failed prepare), so the statement goes and its next use prepares afresh.
void dropStatement(OdbcState& s, CachedStatement& st);

/// Throws why the statement failed, after dropping it from the cache.
[[noreturn]] void failAndDrop(OdbcState& s, CachedStatement& st, Running& running);

/// The query with the marked parameters converted by the server to its code page, as it
/// converts a quoted literal: CAST(? AS varchar(8000)).
std::string serverConverted(const std::string& sql, const std::vector<bool>& marked);

/// The query carrying itself each cast psqlODBC would cut (it writes "$n::type" into 15
/// characters), so that the driver writes none for those parameters.
std::string withCastsPsqlOdbcWouldCut(const std::string& sql, const CachedStatement& st);

/// The statement for that text, prepared the first time. \throws Error
CachedStatement& cachedStatement(OdbcState& s, const std::string& sql, size_t parameters);

/// INSERT INTO t (a, b) VALUES (?, ?), (?, ?), ... for that many rows.
std::string insertSql(const std::string& table, const std::vector<const ColumnInfo*>& columns,
                      size_t rows);

/// The INSERT of that many rows into those columns, the last one again when it fits.
/// \throws Error
CachedStatement& insertStatement(OdbcState& s, const std::string& table,
                                 const std::vector<const ColumnInfo*>& columns, size_t rows);

/// Rows a trigger returns would leave the connection busy for the next lookup; an error raised
/// after them is the insert's own.
SQLRETURN drainInsert(SQLHSTMT stmt);

}  // namespace store::detail
