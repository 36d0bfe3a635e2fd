#pragma once

// Store-private: the one reading of a query text's select list and table.

#include <optional>
#include <string>
#include <vector>

namespace store::detail {

/// What a "SELECT cols FROM table ..." text names.
struct SelectQuery {
  std::string table;
  std::vector<std::string> columns;  // empty: every column ("*")
  /// True when the text is only "select * from T" or "SELECT a, b FROM T" (plus a ";").
  bool plain = false;
};

/// Reads a query text; nullopt when it names no table after a FROM.
std::optional<SelectQuery> parseSelect(const std::string& sql);

}  // namespace store::detail
