// Parameters bound as each value's own type, or in its column's shape.
#include "Binding.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>

#include "../Error.h"
#include "../Limits.h"
#include "../Text.h"
#include "Diagnostics.h"
#include "Statements.h"

namespace store::detail {

namespace {

// Sizes grow in steps, so that a longer value now and then does not mean binding again.
SQLULEN bucket(size_t n) {
  SQLULEN b = 64;
  while (b < n) b *= 2;
  return b;
}

void setParam(CachedStatement& st, size_t index, SQLSMALLINT ctype, SQLSMALLINT sqlType,
              SQLULEN size, SQLSMALLINT digits, const void* data, size_t bytes, SQLLEN indicator) {
  if (st.params.size() <= index) throwTooManyParameters();
  ParamSlot& p = st.params[index];
  bool rebind = p.ctype != ctype || p.sqlType != sqlType || p.size != size || p.digits != digits ||
                p.buffer.empty();
  if (p.buffer.size() < std::max<size_t>(bytes, 16)) {
    p.buffer.resize(bucket(std::max<size_t>(bytes, 16)));
    rebind = true;
  }
  if (bytes) std::memcpy(p.buffer.data(), data, bytes);
  p.indicator = indicator;
  if (!rebind) return;
  SQLHSTMT stmt = st.handle.get();
  check(SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(index + 1), SQL_PARAM_INPUT, ctype,
                         sqlType, size, digits, p.buffer.data(),
                         static_cast<SQLLEN>(p.buffer.size()), &p.indicator),
        SQL_HANDLE_STMT, stmt);
  p.ctype = ctype;
  p.sqlType = sqlType;
  p.size = size;
  p.digits = digits;
}

enum class Family { Integer, Real, Decimal, Timestamp, Date, Text, Binary };

Family familyOf(int sqlType) {
  switch (sqlType) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      return Family::Integer;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return Family::Real;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      return Family::Decimal;
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATETIME:
      return Family::Timestamp;
    case SQL_TYPE_DATE:
      return Family::Date;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return Family::Binary;
    default:
      return Family::Text;
  }
}

// Longer than this (or of a max type) a column's values go as long data, not a bound buffer.
constexpr SQLULEN kLongerThan = 8000;

// The bound buffer of a long column, in bytes: its values up to this size are sent from it.
constexpr size_t kInlineLong = 8000;

// A decimal text ("-12.3400") as its sign, whole digits and places; false when it is not one.
struct DecimalParts {
  bool negative = false;
  std::string_view whole, places;
};

bool decimalParts(std::string_view t, DecimalParts* out) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) out->negative = t[i++] == '-';
  size_t dot = t.find('.', i);
  out->whole = t.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
  out->places = dot == std::string_view::npos ? std::string_view() : t.substr(dot + 1);
  if (out->whole.empty() && out->places.empty()) return false;
  for (std::string_view part : {out->whole, out->places})
    for (char c : part)
      if (c < '0' || c > '9') return false;
  return true;
}

bool allZeros(std::string_view digits) {
  return digits.find_first_not_of('0') == std::string_view::npos;
}

// A decimal column's text for a decimal value: places past the column's scale may only be
// zeros, which are dropped; more whole digits than it holds go to the server, which refuses them.
Fill decimalForColumn(std::string_view t, SQLULEN precision, SQLSMALLINT scale,
                      std::string_view* out) {
  DecimalParts d;
  if (!decimalParts(t, &d)) return Fill::Other;
  size_t keep = d.places.size();
  if (keep > static_cast<size_t>(scale)) {
    if (!allZeros(d.places.substr(static_cast<size_t>(scale)))) return Fill::Inexact;
    keep = static_cast<size_t>(scale);
  }
  if (d.whole.size() + static_cast<size_t>(scale) > precision) return Fill::Other;
  *out = t.substr(0, static_cast<size_t>(d.places.data() - t.data()) + keep);
  if (keep == 0 && !d.places.empty()) out->remove_suffix(1);  // the point itself
  return Fill::Done;
}

// A whole number from a decimal text with no places but zeros; Other past 18 digits.
Fill integerOfDecimal(std::string_view t, int64_t* n) {
  DecimalParts d;
  if (!decimalParts(t, &d)) return Fill::Other;
  if (!allZeros(d.places)) return Fill::Inexact;
  if (d.whole.size() > 18) return Fill::Other;
  int64_t v = 0;
  for (char c : d.whole) v = v * 10 + (c - '0');
  *n = d.negative ? -v : v;
  return Fill::Done;
}

// A whole number from a double; Inexact for a fraction (or not a number), Other out of range.
Fill integerOfReal(double x, int64_t* n) {
  if (!std::isfinite(x) || std::trunc(x) != x) return Fill::Inexact;
  if (std::fabs(x) >= 9.2e18) return Fill::Other;
  *n = static_cast<int64_t>(x);
  return Fill::Done;
}

// The shortest text that reads back as the same double, in plain digits ("0.23", "1e21" as
// "1000000000000000000000"): what a text or decimal column gets for a Double.
template <typename F>
std::string_view realText(F x, char (&buf)[400]) {
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string_view(buf, static_cast<size_t>(r.ptr - buf));
}

// "YYYY-MM-DD HH:MM:SS", or "YYYY-MM-DD" alone for a date, into out; 0 for a year outside
// 1-9999, which goes bound as a date for the driver to judge.
size_t dateTimeText(const DateTime& dt, bool dateOnly, char* out) {
  if (dt.year < 1 || dt.year > 9999) return 0;
  auto two = [&](char* at, int v) {
    at[0] = static_cast<char>('0' + v / 10 % 10);
    at[1] = static_cast<char>('0' + v % 10);
  };
  two(out, dt.year / 100);
  two(out + 2, dt.year % 100);
  out[4] = '-';
  two(out + 5, dt.month);
  out[7] = '-';
  two(out + 8, dt.day);
  if (dateOnly) return 10;
  out[10] = ' ';
  two(out + 11, dt.hour);
  out[13] = ':';
  two(out + 14, dt.minute);
  out[16] = ':';
  two(out + 17, dt.second);
  return 19;
}

}  // namespace

void setText(CachedStatement& st, size_t index, const std::string& text, SQLSMALLINT sqlType) {
  if (text.find('\0') != std::string::npos) throwNulInText();
  // Kept between calls: a row's texts are converted without allocating.
  thread_local std::u16string t;
  toUtf16(text, t);
  SQLULEN size = bucket(t.size());
  if (t.size() > 4000 && sqlType == SQL_WVARCHAR) sqlType = SQL_WLONGVARCHAR;
  if (t.size() > 8000 && sqlType == SQL_VARCHAR) sqlType = SQL_LONGVARCHAR;
  setParam(st, index, SQL_C_WCHAR, sqlType, size, 0, t.data(), t.size() * 2,
           static_cast<SQLLEN>(t.size() * 2));
}

void setKeyText(CachedStatement& st, size_t index, const std::string& text) {
  if (!isAscii(text) || text.size() > 8000) return setText(st, index, text, SQL_VARCHAR);
  if (text.find('\0') != std::string::npos) throwNulInText();
  setParam(st, index, SQL_C_CHAR, SQL_VARCHAR, bucket(text.size()), 0, text.data(), text.size(),
           static_cast<SQLLEN>(text.size()));
}

void setValue(CachedStatement& st, size_t index, const Value& v, const ColumnInfo& column) {
  auto integer = [&](int64_t n, SQLSMALLINT sqlType, SQLULEN size) {
    setParam(st, index, SQL_C_SBIGINT, sqlType, size, 0, &n, sizeof n, 0);
  };
  auto real = [&](double d, SQLSMALLINT sqlType, SQLULEN size) {
    setParam(st, index, SQL_C_DOUBLE, sqlType, size, 0, &d, sizeof d, 0);
  };
  const auto& d = v.data();
  if (v.IsNull()) {
    SQLSMALLINT type = column.sqlType ? static_cast<SQLSMALLINT>(column.sqlType) : SQL_VARCHAR;
    setParam(st, index, SQL_C_CHAR, type, column.size ? column.size : 1,
             static_cast<SQLSMALLINT>(column.digits), nullptr, 0, SQL_NULL_DATA);
  } else if (auto p = std::get_if<bool>(&d)) {
    integer(*p ? 1 : 0, SQL_BIT, 1);
  } else if (auto p = std::get_if<int16_t>(&d)) {
    integer(*p, SQL_SMALLINT, 5);
  } else if (auto p = std::get_if<int32_t>(&d)) {
    integer(*p, SQL_INTEGER, 10);
  } else if (auto p = std::get_if<int64_t>(&d)) {
    integer(*p, SQL_BIGINT, 19);
  } else if (auto p = std::get_if<float>(&d)) {
    real(*p, SQL_REAL, 7);
  } else if (auto p = std::get_if<double>(&d)) {
    real(*p, SQL_DOUBLE, 15);
  } else if (auto p = std::get_if<Decimal>(&d)) {
    const std::string& t = p->text;
    size_t dot = t.find('.');
    SQLSMALLINT scale = dot == std::string::npos ? 0 : static_cast<SQLSMALLINT>(t.size() - dot - 1);
    setParam(st, index, SQL_C_CHAR, SQL_DECIMAL, std::max<SQLULEN>(38, t.size()), scale, t.data(),
             t.size(), static_cast<SQLLEN>(t.size()));
  } else if (auto p = std::get_if<std::string>(&d)) {
    setText(st, index, *p, SQL_WVARCHAR);
  } else if (auto p = std::get_if<DateTime>(&d)) {
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(p->year);
    ts.month = static_cast<SQLUSMALLINT>(p->month);
    ts.day = static_cast<SQLUSMALLINT>(p->day);
    ts.hour = static_cast<SQLUSMALLINT>(p->hour);
    ts.minute = static_cast<SQLUSMALLINT>(p->minute);
    ts.second = static_cast<SQLUSMALLINT>(p->second);
    setParam(st, index, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &ts, sizeof ts, 0);
  } else if (auto p = std::get_if<Bytes>(&d)) {
    const auto& blob = p->data;
    setParam(st, index, SQL_C_BINARY, blob.size() > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY,
             bucket(blob.size()), 0, blob.data(), blob.size(), static_cast<SQLLEN>(blob.size()));
  }
}

void bindForColumn(ParamSlot& p, SQLHSTMT stmt, size_t index, const ColumnInfo& column,
                   bool textDriver) {
  Family family = familyOf(column.sqlType);
  SQLSMALLINT sqlType = static_cast<SQLSMALLINT>(column.sqlType);
  SQLULEN size = column.size;
  SQLSMALLINT digits = static_cast<SQLSMALLINT>(column.digits);
  SQLSMALLINT ctype = 0;
  size_t bytes = 0;
  switch (family) {
    case Family::Integer:
      ctype = SQL_C_SBIGINT;
      bytes = sizeof(int64_t);
      break;
    case Family::Real:
      ctype = SQL_C_DOUBLE;
      bytes = sizeof(double);
      break;
    case Family::Decimal:
      ctype = SQL_C_CHAR;
      bytes = size + 3;
      break;  // sign, point, NUL
    case Family::Timestamp:
      ctype = SQL_C_TYPE_TIMESTAMP;
      bytes = sizeof(SQL_TIMESTAMP_STRUCT);
      break;
    case Family::Date:
      ctype = SQL_C_TYPE_DATE;
      bytes = sizeof(SQL_DATE_STRUCT);
      break;
    case Family::Binary:
      ctype = SQL_C_BINARY;
      p.longData = sqlType == SQL_LONGVARBINARY || size == 0 || size > kLongerThan;
      if (p.longData) sqlType = SQL_LONGVARBINARY;
      bytes = size;
      break;
    case Family::Text:
      // Wide, whatever the column: the server converts it to the column's code page as it
      // would a literal, where FreeTDS refuses a character outside it.
      ctype = SQL_C_WCHAR;
      p.longData = sqlType == SQL_LONGVARCHAR || sqlType == SQL_WLONGVARCHAR || size == 0 ||
                   size > kLongerThan / 2;
      sqlType = p.longData ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
      bytes = size * 2;
      break;
  }
  p.asText = textDriver && (family == Family::Integer || family == Family::Real ||
                            family == Family::Timestamp || family == Family::Date);
  if (p.asText) {
    ctype = SQL_C_CHAR;
    bytes = 32;  // the longest: a double's shortest form, "-1.2345678901234567e-308"
    // Typed as a date, psqlODBC parses the text back into a date to write it out again: untyped,
    // it goes as it is, and the server reads it as the column's type.
    if (family == Family::Timestamp || family == Family::Date) sqlType = SQL_VARCHAR;
  }
  p.family = static_cast<int>(family);
  p.ctype = ctype;
  p.sqlType = sqlType;
  p.size = size;
  p.digits = digits;
  p.columnShaped = true;
  // Handing each value of a long column over at execute time costs psqlODBC as much as the rest
  // of the row: most memos are short, and go in a bound buffer of this size.
  if (p.longData) bytes = kInlineLong;
  p.buffer.assign(std::max<size_t>(bytes, 1), 0);
  check(SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(index + 1), SQL_PARAM_INPUT, ctype,
                         sqlType, size, digits, p.buffer.data(),
                         static_cast<SQLLEN>(p.buffer.size()), &p.indicator),
        SQL_HANDLE_STMT, stmt);
}

Fill fillForColumn(ParamSlot& p, const Value& v) {
  if (v.IsNull()) {
    p.indicator = SQL_NULL_DATA;
    return Fill::Done;
  }
  const auto& d = v.data();
  auto put = [&](const void* data, size_t bytes) {
    if (p.longData && bytes > p.buffer.size()) {
      p.longValue.assign(static_cast<const char*>(data), static_cast<const char*>(data) + bytes);
      p.indicator = SQL_DATA_AT_EXEC;
      return Fill::Done;
    }
    if (bytes > p.buffer.size()) return Fill::Other;
    std::memcpy(p.buffer.data(), data, bytes);
    p.indicator = static_cast<SQLLEN>(bytes);
    return Fill::Done;
  };
  char buf[400];
  auto digits = [&](auto n) {
    return std::string_view(buf,
                            static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf));
  };
  switch (static_cast<Family>(p.family)) {
    case Family::Integer: {
      int64_t n;
      if (auto b = std::get_if<bool>(&d))
        n = *b ? 1 : 0;
      else if (auto i = std::get_if<int16_t>(&d))
        n = *i;
      else if (auto i = std::get_if<int32_t>(&d))
        n = *i;
      else if (auto i = std::get_if<int64_t>(&d))
        n = *i;
      else if (auto dec = std::get_if<Decimal>(&d)) {
        if (Fill f = integerOfDecimal(dec->text, &n); f != Fill::Done) return f;
      } else if (auto x = std::get_if<double>(&d)) {
        if (Fill f = integerOfReal(*x, &n); f != Fill::Done) return f;
      } else if (auto x = std::get_if<float>(&d)) {
        if (Fill f = integerOfReal(*x, &n); f != Fill::Done) return f;
      } else
        return Fill::Other;
      // A bit holds 0 and 1; the server would make any other number 1 (a Yes/No's -1 is true).
      if (p.sqlType == SQL_BIT && n != 0 && n != 1 && !std::holds_alternative<bool>(d))
        return Fill::Inexact;
      if (p.asText) {
        auto t = digits(n);
        return put(t.data(), t.size());
      }
      return put(&n, sizeof n);
    }
    case Family::Real: {
      double x;
      if (auto f = std::get_if<float>(&d))
        x = *f;
      else if (auto f = std::get_if<double>(&d))
        x = *f;
      else if (auto i = std::get_if<int16_t>(&d))
        x = *i;
      else if (auto i = std::get_if<int32_t>(&d))
        x = *i;
      else if (auto i = std::get_if<int64_t>(&d)) {
        x = static_cast<double>(*i);
        if (x >= 9.2e18 || static_cast<int64_t>(x) != *i) return Fill::Inexact;
      } else
        return Fill::Other;
      if (p.sqlType == SQL_REAL && std::isfinite(x) &&
          static_cast<double>(static_cast<float>(x)) != x)
        return Fill::Inexact;
      if (p.asText) {
        // The shortest text that reads back as the same double.
        auto t = p.sqlType == SQL_REAL ? digits(static_cast<float>(x)) : digits(x);
        return put(t.data(), t.size());
      }
      return put(&x, sizeof x);
    }
    case Family::Decimal: {
      std::string_view t;
      if (auto dec = std::get_if<Decimal>(&d))
        t = dec->text;
      else if (auto x = std::get_if<double>(&d)) {
        if (!std::isfinite(*x)) return Fill::Inexact;
        t = realText(*x, buf);
      } else if (auto x = std::get_if<float>(&d)) {
        if (!std::isfinite(*x)) return Fill::Inexact;
        t = realText(*x, buf);
      } else if (auto i = std::get_if<int16_t>(&d))
        t = digits(*i);
      else if (auto i = std::get_if<int32_t>(&d))
        t = digits(*i);
      else if (auto i = std::get_if<int64_t>(&d))
        t = digits(*i);
      else
        return Fill::Other;
      std::string_view fitted;
      if (Fill f = decimalForColumn(t, p.size, p.digits, &fitted); f != Fill::Done) return f;
      return put(fitted.data(), fitted.size());
    }
    case Family::Timestamp:
    case Family::Date: {
      auto dt = std::get_if<DateTime>(&d);
      if (!dt) return Fill::Other;
      const bool date = static_cast<Family>(p.family) == Family::Date;
      if (date && (dt->hour || dt->minute || dt->second)) return Fill::Inexact;
      // A column of fewer than 19 characters (smalldatetime) keeps no seconds.
      if (!date && p.size && p.size < 19 && dt->second) return Fill::Inexact;
      if (p.asText) {
        size_t n = dateTimeText(*dt, date, buf);
        if (n == 0) return Fill::Other;
        return put(buf, n);
      }
      if (date) {
        SQL_DATE_STRUCT ds{static_cast<SQLSMALLINT>(dt->year), static_cast<SQLUSMALLINT>(dt->month),
                           static_cast<SQLUSMALLINT>(dt->day)};
        return put(&ds, sizeof ds);
      }
      SQL_TIMESTAMP_STRUCT ts{};
      ts.year = static_cast<SQLSMALLINT>(dt->year);
      ts.month = static_cast<SQLUSMALLINT>(dt->month);
      ts.day = static_cast<SQLUSMALLINT>(dt->day);
      ts.hour = static_cast<SQLUSMALLINT>(dt->hour);
      ts.minute = static_cast<SQLUSMALLINT>(dt->minute);
      ts.second = static_cast<SQLUSMALLINT>(dt->second);
      return put(&ts, sizeof ts);
    }
    case Family::Binary: {
      auto b = std::get_if<Bytes>(&d);
      if (!b) return Fill::Other;
      return put(b->data.data(), b->data.size());
    }
    case Family::Text: {
      thread_local std::u16string t;
      if (auto text = std::get_if<std::string>(&d)) {
        if (text->find('\0') != std::string::npos) throwNulInText();
        toUtf16(*text, t);
      } else if (auto b = std::get_if<bool>(&d)) {
        // psqlODBC describes a boolean column as text: a Yes/No goes as the digit its bit takes.
        t.assign(1, *b ? u'1' : u'0');
      } else if (std::holds_alternative<Bytes>(d)) {
        return Fill::Other;
      } else {
        // Numbers and dates as their exact text, where SQL Server would keep 6 digits of a
        // double and only the minutes of a date.
        std::string_view text;
        std::string owned;
        if (auto dec = std::get_if<Decimal>(&d))
          text = dec->text;
        else if (auto x = std::get_if<double>(&d))
          text = realText(*x, buf);
        else
          text = owned = v.toText();
        t.resize(text.size());
        for (size_t i = 0; i < text.size(); ++i) t[i] = static_cast<unsigned char>(text[i]);
      }
      return put(t.data(), t.size() * 2);
    }
  }
  return Fill::Other;  // every family is a case above
}

SQLRETURN putLongData(CachedStatement& st, SQLRETURN rc) {
  SQLHSTMT stmt = st.handle.get();
  while (rc == SQL_NEED_DATA) {
    SQLPOINTER token = nullptr;
    rc = SQLParamData(stmt, &token);
    if (rc != SQL_NEED_DATA) break;
    ParamSlot* p = nullptr;
    for (auto& slot : st.params)
      if (slot.buffer.data() == token) p = &slot;
    if (!p) return SQL_ERROR;
    // Pieces keep each call's size bounded; an empty value still needs one call.
    const size_t kPiece = 1 << 20;
    const std::vector<char>& value = p->longValue;
    size_t at = 0;
    do {
      size_t n = std::min(kPiece, value.size() - at);
      if (p->ctype == SQL_C_WCHAR) n &= ~size_t{1};
      SQLRETURN put =
          SQLPutData(stmt, const_cast<char*>(value.data()) + at, static_cast<SQLLEN>(n));
      if (!SQL_SUCCEEDED(put)) return put;
      at += n;
    } while (at < value.size());
  }
  return rc;
}

}  // namespace store::detail
