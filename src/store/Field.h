#pragma once

// The columns of a row set's current row.

#include <string>
#include <vector>

#include "Value.h"

namespace store {

class Recordset;

/// One column of a row set's current row.
class Field {
 public:
  /// The column's name.
  const std::string& Name() const noexcept { return name_; }
  /// The column's value in the current row.
  const store::Value& Value() const noexcept { return value_; }
  /// Sets the value of the row being added. \throws Error when the row set is not adding a row.
  void Value(const store::Value& v);
  /// Sets the value to another field's value. \throws Error as above.
  void Value(const Field& other) { Value(other.value_); }
  /// True unless the column is known to hold something other than text (a number, a date).
  bool holdsText() const noexcept { return text_; }
  /// True unless the column is known to hold something other than code-page text (char,
  /// varchar): a Unicode column (nchar, nvarchar) does not.
  bool holdsCodePageText() const noexcept { return codePage_; }

 private:
  friend class Recordset;
  friend class Fields;
  Field(std::string name, Recordset* owner) : name_(std::move(name)), owner_(owner) {}

  std::string name_;
  store::Value value_;
  Recordset* owner_;
  bool set_ = false;
  bool text_ = true;
  bool codePage_ = true;
};

/// The columns of a row set's current row, in table order.
class Fields {
 public:
  /// The number of columns.
  int Count() const noexcept { return static_cast<int>(items_.size()); }
  /// The field at a 0-based position. \throws Error when there is none.
  Field& Item(int position);
  /// The field of that name, matched without regard to case. \throws Error when there is none.
  Field& Item(const std::string& name);

 private:
  friend class Recordset;
  void reset(const std::vector<std::string>& names, Recordset* owner);
  void setOwner(Recordset* owner) {
    for (auto& f : items_) f.owner_ = owner;
  }

  std::vector<Field> items_;
  size_t hint_ = 0;  // where the next name is looked for first
};

}  // namespace store
