#pragma once

// A table list kept in memory, for forms without a list control of their own.

#include <string>
#include <vector>

namespace engine {

/// One item of a table list kept in memory, for forms without a list control of their own.
struct TableItem {
  std::string text, sub1, sub2;
};

/// Appends an item with that text; returns its 1-based position.
inline int addTableItem(std::vector<TableItem>& items, const std::string& text) {
  items.push_back({text, "", ""});
  return static_cast<int>(items.size());
}

/// Sets sub-item 1 or 2 of the item at a 1-based position. \throws std::out_of_range
inline void setTableSubItem(std::vector<TableItem>& items, int position, int index,
                            const std::string& text) {
  auto& item = items.at(static_cast<size_t>(position - 1));
  (index == 1 ? item.sub1 : item.sub2) = text;
}

}  // namespace engine
