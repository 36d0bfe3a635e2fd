#pragma once

// A typed field value and the decimal, date and binary types it may hold.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace store {

/// An exact decimal kept as text ("-12.3400"): Currency and Numeric never go through a double.
struct Decimal {
  std::string text;
  bool operator==(const Decimal&) const = default;
};

/// A date and time of day, to the second.
struct DateTime {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
  bool operator==(const DateTime&) const = default;
};

/// Binary data, kept apart from text.
struct Bytes {
  std::vector<unsigned char> data;
  bool operator==(const Bytes&) const = default;
};

/// A field's value: Null or one typed value, carried from source to target with its type.
class Value {
 public:
  using Data = std::variant<std::monostate, bool, int16_t, int32_t, int64_t, float, double, Decimal,
                            std::string, DateTime, Bytes>;

  Value() = default;
  Value(bool v) : data_(v) {}
  Value(int16_t v) : data_(v) {}
  Value(int32_t v) : data_(v) {}
  Value(int64_t v) : data_(v) {}
  Value(float v) : data_(v) {}
  Value(double v) : data_(v) {}
  Value(Decimal v) : data_(std::move(v)) {}
  Value(std::string v) : data_(std::move(v)) {}
  Value(const char* v) : data_(std::string(v)) {}
  Value(DateTime v) : data_(v) {}
  Value(Bytes v) : data_(std::move(v)) {}

  /// True when the value is Null.
  bool IsNull() const noexcept { return std::holds_alternative<std::monostate>(data_); }
  const Data& data() const noexcept { return data_; }
  Data& data() noexcept { return data_; }

  /// The text form, which is also a key's text: Null is empty, text unchanged, a whole number
  /// of any numeric type its decimal digits (a leading minus when negative, no separators),
  /// any other number in its usual form ("5.2500", "0.1").
  std::string toText() const;

  bool operator==(const Value&) const = default;

 private:
  Data data_;
};

/// "YYYY-MM-DD HH:MM:SS".
std::string formatDateTime(const DateTime& d);

}  // namespace store
