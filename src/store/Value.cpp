#include "Value.h"

#include <charconv>
#include <cstdio>

namespace store {

std::string formatDateTime(const DateTime& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  return buf;
}

namespace {

template <typename F>
std::string shortest(F v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

struct TextOf {
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(bool v) const { return v ? "True" : "False"; }
  std::string operator()(int16_t v) const { return std::to_string(v); }
  std::string operator()(int32_t v) const { return std::to_string(v); }
  std::string operator()(int64_t v) const { return std::to_string(v); }
  std::string operator()(float v) const { return shortest(v); }
  std::string operator()(double v) const { return shortest(v); }
  std::string operator()(const Decimal& v) const { return v.text; }
  std::string operator()(const std::string& v) const { return v; }
  std::string operator()(const DateTime& v) const { return formatDateTime(v); }
  std::string operator()(const Bytes& v) const {
    return std::string(v.data.begin(), v.data.end());
  }
};

}  // namespace

std::string Value::toText() const { return std::visit(TextOf{}, data_); }

}  // namespace store
