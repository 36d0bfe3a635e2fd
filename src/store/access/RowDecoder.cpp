// The reader's answers turned back into columns and typed values, exact for every number.
#include "RowDecoder.h"

#include <cmath>
#include <cstdint>

namespace store::detail {

namespace {

namespace rp = reader;

// Access dates count days from 1899-12-30; before it the fraction counts away from zero.
DateTime fromAccessDate(double value) {
  double days = std::trunc(value);
  double fraction = std::fabs(value - days);
  // Rounded, not truncated, because most times of day have no exact binary fraction and would
  // otherwise come out a second early.
  long long seconds = std::llround(fraction * 86400.0);
  long long d = static_cast<long long>(days);
  if (seconds >= 86400) {
    seconds -= 86400;
    d += value < 0 ? -1 : 1;
  }
  // Civil date from a day count (days since 1970-01-01), proleptic Gregorian.
  long long z = d - 25569 + 719468;
  // Days are grouped in 400-year eras of 146097 days, counted from 1 March of year 0. Subtracting
  // 146096 first makes the division round down for negative counts: z = -1 gives era -1 and doe
  // 146096, not a negative doe.
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. For the value 0, doe is 109511 and yoe is 299,
  // so y is 1899.
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March, which puts the leap day last; 153 is the length of each five-month
  // run from March. Day 304 gives mp 9 and dd 30, which is 30 December.
  long long mp = (5 * doy + 2) / 153;
  long long dd = doy - (153 * mp + 2) / 5 + 1;
  long long m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  if (m <= 2) ++y;
  return DateTime{static_cast<int>(y),
                  static_cast<int>(m),
                  static_cast<int>(dd),
                  static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60)};
}

// A whole number and its places as decimal text: "-12.3400", "0.05".
// Written from the last digit backwards, in 64 bits once the magnitude fits: a 128-bit
// division per digit cost more than the rest of the row's decoding.
std::string placesText(bool negative, unsigned __int128 magnitude, int scale) {
  char buf[80];  // 39 digits, or a scale of 28 and its zeros, with point and sign
  char* const end = buf + sizeof buf;
  char* p = end;
  const bool zero = magnitude == 0;
  int count = 0;
  const auto put = [&](int digit) {
    *--p = static_cast<char>('0' + digit);
    // With scale 0 the count never matches, so no point is written.
    if (++count == scale) *--p = '.';
  };
  while (magnitude > UINT64_MAX) {
    put(static_cast<int>(magnitude % 10));
    magnitude /= 10;
  }
  uint64_t m = static_cast<uint64_t>(magnitude);
  // Runs at least once, so zero still gets a digit, and goes on until one digit stands before the
  // point: magnitude 5 with scale 4 becomes "0.0005".
  do {
    put(static_cast<int>(m % 10));
    m /= 10;
  } while (m != 0 || count <= scale);
  if (negative && !zero) *--p = '-';
  return std::string(p, end);
}

// Units are ten-thousandths: 52500 becomes "5.2500". Negating in unsigned arithmetic keeps the
// lowest int64_t valid, where -units would overflow.
std::string currencyText(int64_t units) {
  bool negative = units < 0;
  unsigned __int128 u = negative ? 0ULL - static_cast<unsigned long long>(units)
                                 : static_cast<unsigned long long>(units);
  return placesText(negative, u, 4);
}

// The stored magnitude is four 32-bit little-endian words, the most significant first.
bool decimalText(const unsigned char* stored, int scale, std::string* out) {
  // Reads 17 bytes from stored: one whose top bit is the sign, then the four words. With scale 2,
  // a first byte of 0x80 and a last word of D2 04 00 00 (1234), the text is "-12.34".
  if (scale > 28) return false;
  unsigned __int128 magnitude = 0;
  for (int word = 0; word < 4; ++word) {
    const unsigned char* w = stored + 1 + 4 * word;
    // The top byte is widened to unsigned first, since shifting it as an int could reach the sign
    // bit.
    uint32_t v = w[0] | (w[1] << 8) | (w[2] << 16) | (static_cast<uint32_t>(w[3]) << 24);
    magnitude = (magnitude << 32) | v;
  }
  *out = placesText((stored[0] & 0x80) != 0, magnitude, scale);
  return true;
}

}  // namespace

// Reads a 16-bit count, then a 16-bit length and that many bytes for each name; only the name of
// each ColumnInfo is set. On false, columns may hold the names read so far.
bool decodeColumns(const std::string& answer, std::vector<ColumnInfo>* columns) {
  rp::PayloadReader r(answer);
  uint16_t n;
  if (!r.get(&n)) return false;
  columns->clear();
  for (uint16_t i = 0; i < n; ++i) {
    uint16_t len;
    ColumnInfo c;
    if (!r.get(&len) || !r.bytes(len, &c.name)) return false;
    columns->push_back(std::move(c));
  }
  // Bytes left over mean the count and the content disagree, so the answer is refused.
  return r.atEnd();
}

// Each value is a tag byte followed by a payload whose size depends on the tag. Success leaves r
// at the next row's first byte; after false, r may stand mid-row and row may mix old and new
// values, so neither can be used further.
bool decodeRow(rp::PayloadReader& r, size_t columns, std::vector<Value>& row) {
  row.resize(columns);
  for (size_t i = 0; i < columns; ++i) {
    uint8_t tag;
    if (!r.get(&tag)) return false;
    switch (tag) {
      case rp::kNull:
        row[i] = Value();
        break;
      case rp::kBool: {
        uint8_t v;
        if (!r.get(&v)) return false;
        row[i] = Value(v != 0);
        break;
      }
      case rp::kInt16: {
        int16_t v;
        if (!r.get(&v)) return false;
        row[i] = Value(v);
        break;
      }
      case rp::kInt32: {
        int32_t v;
        if (!r.get(&v)) return false;
        row[i] = Value(v);
        break;
      }
      case rp::kFloat: {
        float v;
        if (!r.get(&v)) return false;
        row[i] = Value(v);
        break;
      }
      case rp::kDouble: {
        double v;
        if (!r.get(&v)) return false;
        row[i] = Value(v);
        break;
      }
      case rp::kCurrency: {
        int64_t v;
        if (!r.get(&v)) return false;
        row[i] = Value(Decimal{currencyText(v)});
        break;
      }
      case rp::kDecimal: {
        uint8_t scale;
        std::string stored;
        std::string text;
        if (!r.get(&scale) || !r.bytes(rp::kDecimalBytes, &stored) ||
            !decimalText(reinterpret_cast<const unsigned char*>(stored.data()), scale, &text))
          return false;
        row[i] = Value(Decimal{std::move(text)});
        break;
      }
      case rp::kDate: {
        double v;
        if (!r.get(&v)) return false;
        // Keeps the conversions to integers in range. NaN needs the isfinite test, because it
        // would pass the comparison with 3e6.
        if (!std::isfinite(v) || std::fabs(v) > 3e6) return false;
        row[i] = Value(fromAccessDate(v));
        break;
      }
      case rp::kText:
      case rp::kBinary: {
        uint32_t n;
        std::string s;
        if (!r.get(&n) || !r.bytes(n, &s)) return false;
        if (tag == rp::kText)
          row[i] = Value(std::move(s));
        else
          row[i] = Value(Bytes{std::vector<unsigned char>(s.begin(), s.end())});
        break;
      }
      // The length of an unknown tag's payload is unknown, so nothing after it could be read
      // either.
      default:
        return false;
    }
  }
  return true;
}

}  // namespace store::detail
