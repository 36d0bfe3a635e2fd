#pragma once

// What both ways of transferring rows share: the counters' range and the column rules.

#include <cstdint>
#include <limits>
#include <string>

#include "store/Error.h"
#include "store/Text.h"

namespace engine::rules {

/// A 16-bit signed counter's value, or the overflow error.
inline int16_t toInt16(long long v) {
  if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
    store::throwOverflow();
  return static_cast<int16_t>(v);
}

/// NumRegisto, ID and Record, on the whole name and without regard to case, are never written.
inline bool isExcluded(const std::string& name) {
  // Called for every column of every new row: equalsNoCase compares in place, without copies.
  return store::equalsNoCase(name, "NumRegisto") || store::equalsNoCase(name, "ID") ||
         store::equalsNoCase(name, "Record");
}

/// The column whose Null is written as the empty text, in the one table hasHashRule() names.
inline constexpr const char* kHashColumn = "Hash_Vamor";

/// Whether a column name is kHashColumn, without regard to case.
inline bool isHashColumn(const std::string& name) { return store::equalsNoCase(name, kHashColumn); }

/// The one table whose Null Hash_Vamor is written as the empty text.
inline bool hasHashRule(const std::string& table) {
  return store::equalsNoCase(table, "MovCliente");
}

}  // namespace engine::rules
