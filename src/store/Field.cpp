#include "Field.h"

#include "Error.h"
#include "Recordset.h"
#include "Text.h"

namespace store {

namespace {
const char* const kItemNotFoundText =
    "Não foi possível encontrar o item na colecção correspondente ao nome ou ordinal pedido.";
}

void Field::Value(const store::Value& v) {
  owner_->setPending(*this, v);
}

Field& Fields::Item(int position) {
  if (position < 0 || position >= Count()) throw Error(kItemNotFound, kItemNotFoundText);
  return items_[position];
}

Field& Fields::Item(const std::string& name) {
  auto it = byName_.find(detail::asciiLower(name));
  if (it == byName_.end()) throw Error(kItemNotFound, kItemNotFoundText);
  return items_[it->second];
}

void Fields::reset(const std::vector<std::string>& names, Recordset* owner) {
  items_.clear();
  byName_.clear();
  for (const auto& n : names) {
    byName_.emplace(detail::asciiLower(n), static_cast<int>(items_.size()));
    items_.push_back(Field(n, owner));
  }
}

void Fields::clear() noexcept {
  items_.clear();
  byName_.clear();
}

}  // namespace store
