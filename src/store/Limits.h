#pragma once

// The statement limits of a SQL Server target, which every multi-row statement keeps within.

#include <cstddef>

namespace store {

/// Parameters one statement may carry: SQL Server's 2100, less the 3 that FreeTDS's
/// sp_prepexec takes for the handle, the declaration and the text.
inline constexpr size_t kMaxParameters = 2100 - 3;

/// Parameters one statement may carry through psqlODBC, which writes a cast after each typed
/// parameter into a fixed buffer and cuts it from parameter 1000 on ("$1001::timestam").
inline constexpr size_t kMaxParametersPsqlOdbc = 999;

/// Rows one VALUES list may hold.
inline constexpr size_t kMaxValuesRows = 1000;

}  // namespace store
