#pragma once

// The statement limits of each target, which every multi-row statement keeps within.

#include <cstddef>

namespace store {

/// Parameters one statement may carry: SQL Server's 2100, less the 3 that FreeTDS's
/// sp_prepexec takes for the handle, the declaration and the text.
inline constexpr size_t kMaxParameters = 2100 - 3;

/// Parameters one statement may carry through psqlODBC (PostgreSQL itself takes 65535): libpq
/// takes a parameter description of at most 30 000 bytes (6, and 4 a parameter), beyond which
/// it drops the connection. psqlODBC also cuts a timestamp's cast from parameter 1000 on
/// ("$1001::timestam"): a statement that binds one there writes the cast itself
/// (odbc/Statements.cpp).
inline constexpr size_t kMaxParametersPsqlOdbc = (30000 - 6) / 4;

/// Rows one VALUES list may hold.
inline constexpr size_t kMaxValuesRows = 1000;

}  // namespace store
