// Reading a column by position or by name, and setting a value for the next insert.
#include "Field.h"

#include "Error.h"
#include "Recordset.h"
#include "Text.h"

namespace store {

void Field::Value(const store::Value& v) { owner_->setPending(*this, v); }

Field& Fields::Item(int position) {
  if (position < 0 || position >= Count()) throwItemNotFound();
  return items_[position];
}

Field& Fields::Item(const std::string& name) {
  // A table has a few dozen columns at most: a scan beats hashing a lowered copy of the name.
  // Names are mostly asked for in column order, so the scan starts after the last one found.
  const size_t n = items_.size();
  for (size_t k = 0; k < n; ++k) {
    size_t i = hint_ + k < n ? hint_ + k : hint_ + k - n;
    if (equalsNoCase(items_[i].name_, name)) {
      hint_ = i + 1 < n ? i + 1 : 0;
      return items_[i];
    }
  }
  throwItemNotFound();
}

void Fields::reset(const std::vector<std::string>& names, Recordset* owner) {
  items_.clear();
  hint_ = 0;
  for (const auto& n : names) items_.push_back(Field(n, owner));
}

}  // namespace store
