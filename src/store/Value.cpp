// The text of each kind of value: plain digits for whole numbers, no trailing zeros for decimals.
#include "Value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace store {

std::string formatDateTime(const DateTime& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  return buf;
}

namespace {

// A whole number in plain digits (1e20 is "100000000000000000000", -0 is "0"); any other
// value in its shortest round-trip form. Keys are compared with these texts, so a whole
// number must read as the digits an integer column takes.
template <typename F>
std::string shortest(F v) {
  char buf[400];  // the largest double has 309 digits
  if (v == 0) return "0";
  auto r = std::isfinite(v) && std::trunc(v) == v
               ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
               : std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// "5.0000" is "5", "-0.00" is "0", "007" is "7"; a value with places keeps every digit.
std::string decimalText(const std::string& t) {
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  size_t digits = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  size_t intEnd = i;
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && t[i] == '0';) ++i;
  }
  if (i != t.size() || intEnd == digits) return t;  // places that are not all zero, or not a number
  while (digits + 1 < intEnd && t[digits] == '0') ++digits;
  std::string whole = t.substr(digits, intEnd - digits);
  return negative && whole != "0" ? "-" + whole : whole;
}

struct TextOf {
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(bool v) const { return v ? "True" : "False"; }
  std::string operator()(int16_t v) const { return std::to_string(v); }
  std::string operator()(int32_t v) const { return std::to_string(v); }
  std::string operator()(int64_t v) const { return std::to_string(v); }
  std::string operator()(float v) const { return shortest(v); }
  std::string operator()(double v) const { return shortest(v); }
  std::string operator()(const Decimal& v) const { return decimalText(v.text); }
  std::string operator()(const std::string& v) const { return v; }
  std::string operator()(const DateTime& v) const { return formatDateTime(v); }
  std::string operator()(const Bytes& v) const { return std::string(v.data.begin(), v.data.end()); }
};

}  // namespace

std::string Value::toText() const { return std::visit(TextOf{}, data_); }

}  // namespace store
