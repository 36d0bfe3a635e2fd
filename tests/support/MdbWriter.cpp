// Writing Access files page by page from a description of their tables.
#include "MdbWriter.h"

#include <strings.h>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

namespace support {
namespace {

// Builds an Access database in memory as an array of pages and writes it out at the end. parseSpec
// turns JSON text into a DatabaseSpec, and writeMdb walks its tables. For each one, TableWriter
// encodes rows onto pages taken from the shared Writer, MapWriter records which pages the table
// uses, and writeTdef or writeTdef3 fills its definition page. Page numbers are handed out in
// order and serve as pointers, so the order of allocation shapes the file. The catalog is written
// after the tables, since its rows name their definition pages.
constexpr int kMaxRowsPerPage = 255;  // row numbers are one byte in page pointers
constexpr int kMapRowSize = 69;       // type byte, start page, 64 bytes of bitmap
// The 64 bitmap bytes hold one bit per page, so an inline map spans 512 pages counted from its
// start page.
constexpr int kInlineMapPages = 64 * 8;
constexpr int kMaxInlineLong = 64;  // longer memo values go to LVAL pages
constexpr uint32_t kStructureTag = 1625;
constexpr uint32_t kTablesFolder = 0x0F000001;

using Page = std::vector<uint8_t>;
using Bytes = std::vector<uint8_t>;

// What differs between the two file formats the writer knows.
struct Format {
  bool jet3 = false;
  int pageSize = 4096;
  int dataHeader = 14;  // data page header; the row count sits in its last two bytes
  // A lone row shares its page with the header and its own two-byte slot: 4096 - 14 - 2 = 4080
  // bytes in Jet 4, 2048 - 10 - 2 = 2036 in Jet 3. addRow applies the same limit to table rows.
  int maxSingleLval() const { return pageSize - dataHeader - 2; }
  int chainChunk() const { return maxSingleLval() - 4; }
  int bitmapPagePages() const { return (pageSize - 4) * 8; }
};

constexpr Format kJet4{false, 4096, 14};
constexpr Format kJet3{true, 2048, 10};

void put16(uint8_t* p, uint32_t v) {
  p[0] = v & 0xff;
  p[1] = (v >> 8) & 0xff;
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xff;
}
void append16(Bytes& b, uint32_t v) {
  b.push_back(v & 0xff);
  b.push_back((v >> 8) & 0xff);
}
void append32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xff);
}
// Keeps the row in the low byte and the page above it: page 5, row 2 gives 0x502. The row must
// stay below 256, which kMaxRowsPerPage ensures.
uint32_t pageRow(uint32_t page, uint32_t row) { return (page << 8) | row; }

bool isFixed(ColumnType t) {
  return t != ColumnType::Text && t != ColumnType::Memo && t != ColumnType::Binary &&
         t != ColumnType::Ole;
}

bool isLong(ColumnType t) { return t == ColumnType::Memo || t == ColumnType::Ole; }

int fixedSize(ColumnType t) {
  switch (t) {
    case ColumnType::Byte:
      return 1;
    case ColumnType::Integer:
      return 2;
    case ColumnType::Long:
    case ColumnType::Single:
      return 4;
    case ColumnType::Double:
    case ColumnType::Currency:
    case ColumnType::DateTime:
      return 8;
    case ColumnType::Decimal:
      return 17;
    default:
      return 0;  // booleans live in the null mask
  }
}

uint8_t typeCode(ColumnType t) {
  switch (t) {
    case ColumnType::Boolean:
      return 0x01;
    case ColumnType::Byte:
      return 0x02;
    case ColumnType::Integer:
      return 0x03;
    case ColumnType::Long:
      return 0x04;
    case ColumnType::Currency:
      return 0x05;
    case ColumnType::Single:
      return 0x06;
    case ColumnType::Double:
      return 0x07;
    case ColumnType::DateTime:
      return 0x08;
    case ColumnType::Binary:
      return 0x09;
    case ColumnType::Text:
      return 0x0a;
    case ColumnType::Ole:
      return 0x0b;
    case ColumnType::Memo:
      return 0x0c;
    case ColumnType::Decimal:
      return 0x10;
  }
  return 0;
}

// The lead byte tells how many continuation bytes follow, and each adds six bits: C3 A9 gives
// 0x03, then 0x03 << 6 | 0x29 = 0xE9. A stray continuation byte or a sequence cut short gives
// false, and out may then hold the characters before it.
bool decodeUtf8(const std::string& s, std::vector<uint32_t>* out) {
  out->clear();
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    uint32_t cp;
    int extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xe0) == 0xc0) {
      cp = c & 0x1f;
      extra = 1;
    } else if ((c & 0xf0) == 0xe0) {
      cp = c & 0x0f;
      extra = 2;
    } else if ((c & 0xf8) == 0xf0) {
      cp = c & 0x07;
      extra = 3;
    } else
      return false;
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    }
    i += extra + 1;
    out->push_back(cp);
  }
  return true;
}

// UTF-8 to UTF-16LE, the uncompressed form Jet 4 keeps text in.
bool toUcs2(const std::string& s, Bytes* out) {
  std::vector<uint32_t> points;
  if (!decodeUtf8(s, &points)) return false;
  out->clear();
  for (uint32_t cp : points) {
    // Characters past 16 bits become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
    // bits give D83D and lower ten bits DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append16(*out, 0xd800 + (cp >> 10));
      append16(*out, 0xdc00 + (cp & 0x3ff));
    } else {
      append16(*out, cp);
    }
  }
  return true;
}

// Jet 4's compressed text: FF FE, then one byte per character, a zero byte switching to two
// bytes per character and back. A character whose low byte is zero cannot be kept so: false.
bool compressUcs2(const Bytes& ucs2, Bytes* out) {
  *out = {0xff, 0xfe};
  bool oneByte = true;
  for (size_t i = 0; i + 1 < ucs2.size(); i += 2) {
    const uint8_t low = ucs2[i], high = ucs2[i + 1];
    if (low == 0) return false;
    if ((high == 0) != oneByte) {
      out->push_back(0);
      oneByte = !oneByte;
    }
    out->push_back(low);
    if (!oneByte) out->push_back(high);
  }
  return true;
}

// UTF-8 to code page 1252, the single-byte text of Jet 3 files written on Western systems.
bool toCp1252(const std::string& s, Bytes* out) {
  // Entry k is the character of byte 0x80 + k, so U+20AC at entry 0 is stored as 0x80. A 0 marks a
  // byte with no character, and the search skips it.
  static const uint16_t kHigh[32] = {
      0x20ac, 0,      0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017d, 0,      0,      0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
      0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0,      0x017e, 0x0178};
  std::vector<uint32_t> points;
  if (!decodeUtf8(s, &points)) return false;
  out->clear();
  for (uint32_t cp : points) {
    if (cp < 0x80 || (cp >= 0xa0 && cp <= 0xff)) {
      out->push_back(static_cast<uint8_t>(cp));
      continue;
    }
    int found = -1;
    for (int k = 0; k < 32; ++k)
      if (kHigh[k] != 0 && kHigh[k] == cp) found = k;
    if (found < 0) return false;
    out->push_back(static_cast<uint8_t>(0x80 + found));
  }
  return true;
}

// The whole string must be one integer within lo and hi, both included; "12.5" stops at the point
// and is refused. errno is cleared first because strtoll sets it on overflow but does not reset it
// on success.
bool parseInteger(const std::string& s, long long lo, long long hi, long long* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long x = std::strtoll(s.c_str(), &end, 10);
  if (errno || *end || x < lo || x > hi) return false;
  *v = x;
  return true;
}

// Exact: currency is a 64-bit count of ten-thousandths and never goes through a double.
bool parseCurrency(const std::string& s, int64_t* v) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  __int128 units = 0;
  int fraction = -1;
  bool digits = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.' && fraction < 0) {
      fraction = 0;
      continue;
    }
    if (c < '0' || c > '9') return false;
    if (fraction >= 0 && ++fraction > 4) return false;
    units = units * 10 + (c - '0');
    digits = true;
    // Stops long input early: with units at most 2^64 here, neither one more digit nor the scaling
    // below can overflow 128 bits.
    if (units > (static_cast<__int128>(1) << 64)) return false;
  }
  if (!digits) return false;
  // Pads to four decimals: "12.5" arrives as 125 with one decimal and is multiplied by ten three
  // times, giving 125000.
  for (int f = fraction < 0 ? 0 : fraction; f < 4; ++f) units *= 10;
  if (negative) units = -units;
  if (units > std::numeric_limits<int64_t>::max() || units < std::numeric_limits<int64_t>::min())
    return false;
  *v = static_cast<int64_t>(units);
  return true;
}

// Exact: a sign byte, then the unscaled value as four 32-bit little-endian words, the most
// significant first. More places than the scale, or more digits than the precision, do not fit.
bool encodeDecimal(const std::string& s, int precision, int scale, uint8_t* out) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  unsigned __int128 units = 0;
  int places = -1, digits = 0;
  bool any = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.' && places < 0) {
      places = 0;
      continue;
    }
    if (c < '0' || c > '9') return false;
    if (places >= 0 && ++places > scale) return false;
    any = true;
    // Leading zeros do not count against the precision, so "0.05" uses one digit, though both of
    // its decimals were counted as places above.
    if (units == 0 && c == '0') continue;
    if (++digits > precision) return false;
    units = units * 10 + static_cast<unsigned>(c - '0');
  }
  if (!any) return false;
  // Fills the missing places with zeros, which count as digits: "1.5" at scale 2 becomes 150 and
  // needs a precision of at least 3. Zero stays zero and uses none.
  for (int p = places < 0 ? 0 : places; p < scale; ++p) {
    units *= 10;
    if (units != 0 && ++digits > precision) return false;
  }
  out[0] = negative && units != 0 ? 0x80 : 0;
  for (int word = 0; word < 4; ++word)
    put32(out + 1 + 4 * word, static_cast<uint32_t>(units >> (32 * (3 - word))));
  return true;
}

// Days since 1970-01-01. The year is taken to start in March, so a leap day comes last in its year
// and needs no special case; 400-year eras of 146097 days cover the century rules. For 1970-01-01
// the year becomes 1969, which is era 4 and day 135080 within it, and 4 * 146097 + 135080 - 719468
// = 0.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Days since 1899-12-30; before that day the fraction counts away from zero, as Jet stores it.
bool parseDateTime(const std::string& s, double* v) {
  int y, mo, d, h = 0, mi = 0, se = 0;
  char tail = 0;
  // A date alone fills 3 fields and a date with time fills 6. A character after the seconds lands
  // in tail, makes the count 7 and is refused.
  int n = std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d%c", &y, &mo, &d, &h, &mi, &se, &tail);
  if (n != 3 && n != 6) return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59 || h < 0 || mi < 0 ||
      se < 0)
    return false;
  long long days = daysFromCivil(y, mo, d) - daysFromCivil(1899, 12, 30);
  // The time moves the value away from zero: 06:00 on 1899-12-31 is 1.25, and 06:00 on 1899-12-29
  // is -1.25.
  double fraction = (h * 3600 + mi * 60 + se) / 86400.0;
  *v = days >= 0 ? days + fraction : days - fraction;
  return true;
}

std::string substitute(const std::string& s, long long i) {
  std::string out;
  const std::string num = std::to_string(i);
  for (size_t p = 0; p < s.size();) {
    if (s.compare(p, 3, "{i}") == 0) {
      out += num;
      p += 3;
    } else
      out += s[p++];
  }
  return out;
}

// A data or LVAL page being filled from its end, as Jet lays rows out.
struct RowPage {
  // 0 means no page has been started, which works because page 0 is the file header and holds no
  // rows.
  uint32_t number = 0;
  int rows = 0;
  int top = 0;
};

struct Writer {
  explicit Writer(const Format& f) : fmt(f) {}

  Format fmt;
  std::vector<Page> pages;
  std::string error;

  // The new page is zeroed, and its number is its index in pages, which is also its place in the
  // file.
  uint32_t allocate() {
    pages.emplace_back(static_cast<size_t>(fmt.pageSize), uint8_t{0});
    return static_cast<uint32_t>(pages.size() - 1);
  }

  // A data page names its table's definition page as owner; an LVAL page carries the tag in that
  // place, and owner is ignored. The caller has to keep the number if a usage map is to list the
  // page.
  void startRowPage(RowPage& rp, uint32_t owner, bool lval) {
    rp.number = allocate();
    rp.rows = 0;
    rp.top = fmt.pageSize;
    uint8_t* p = pages[rp.number].data();
    p[0] = 0x01;
    p[1] = 0x01;
    if (lval)
      std::memcpy(p + 4, "LVAL", 4);
    else
      put32(p + 4, owner);
    put16(p + 2, fmt.pageSize - fmt.dataHeader);
  }

  // Counts the slot the new row would need as well. On a fresh Jet 4 page the room is 4096 - (14 +
  // 2) = 4080, equal to maxSingleLval, so a row within that limit fits on a new page.
  bool fits(const RowPage& rp, size_t len) const {
    if (rp.number == 0 || rp.rows >= kMaxRowsPerPage) return false;
    long room = rp.top - (fmt.dataHeader + 2L * (rp.rows + 1));
    return static_cast<long>(len) <= room;
  }

  // Appends a row; returns its row number on the page.
  int putRow(RowPage& rp, const Bytes& row) {
    // Room is not checked here, so callers ask fits first or use a fresh page. Rows grow down from
    // the end of the page while their offsets grow up after the header.
    uint8_t* p = pages[rp.number].data();
    rp.top -= static_cast<int>(row.size());
    std::memcpy(p + rp.top, row.data(), row.size());
    put16(p + fmt.dataHeader + 2 * rp.rows, rp.top);
    ++rp.rows;
    put16(p + fmt.dataHeader - 2, rp.rows);
    put16(p + 2, rp.top - (fmt.dataHeader + 2 * rp.rows));
    return rp.rows - 1;
  }

  // Text as the format keeps it: UTF-16LE in Jet 4, code page 1252 in Jet 3.
  bool encodeText(const std::string& s, Bytes* out) const {
    return fmt.jet3 ? toCp1252(s, out) : toUcs2(s, out);
  }
};

struct ColumnLayout {
  ColumnSpec spec;
  int number = 0;
  int varIndex = -1;  // position among the variable columns
  int varBefore = 0;  // variable columns before this one
  // Counted from the start of the fixed area, not of the row, which begins with the column count.
  int fixedOffset = 0;
};

struct TableLayout {
  std::vector<ColumnLayout> columns;
  int fixedLength = 0;
  int varCount = 0;
};

// Walks the columns once, giving each a place among the fixed or the variable ones. Long, Text,
// Double puts the Long at 0 and the Double at 4, with a fixed length of 12; the Text gets varIndex
// 0 and the Double varBefore 1. A Boolean is fixed but adds no length.
TableLayout layOut(const std::vector<ColumnSpec>& cols) {
  TableLayout t;
  for (size_t i = 0; i < cols.size(); ++i) {
    ColumnLayout c;
    c.spec = cols[i];
    c.number = static_cast<int>(i);
    c.varBefore = t.varCount;
    if (isFixed(c.spec.type)) {
      c.fixedOffset = t.fixedLength;
      t.fixedLength += fixedSize(c.spec.type);
    } else {
      c.varIndex = t.varCount++;
    }
    t.columns.push_back(c);
  }
  return t;
}

// Places the pages of one table: its definition, data pages and long values.
class TableWriter {
 public:
  TableWriter(Writer& w, const TableSpec& spec, uint32_t tdefPage)
      : w_(w), spec_(spec), layout_(layOut(spec.columns)), tdefPage_(tdefPage) {
    // Gives each long column an entry even if no value ever leaves the row, since writeMdb walks
    // longPages to write a pair of maps for each such column.
    for (auto& c : layout_.columns)
      if (isLong(c.spec.type)) longPages_[c.number];
  }

  // Encodes the whole row before touching a data page, then appends it to the open page or to a
  // new one. rowCount_ is raised last, so the messages add 1 to name the row being added.
  bool addRow(const std::vector<Cell>& cells) {
    if (cells.size() != layout_.columns.size()) {
      w_.error = "table " + spec_.name + ": row " + std::to_string(rowCount_ + 1) + " has " +
                 std::to_string(cells.size()) + " values for " +
                 std::to_string(layout_.columns.size()) + " columns";
      return false;
    }
    Bytes row;
    if (!encodeRow(cells, &row)) return false;
    if (row.size() > static_cast<size_t>(w_.fmt.maxSingleLval())) {
      w_.error = "table " + spec_.name + ": row " + std::to_string(rowCount_ + 1) + " is too long";
      return false;
    }
    // dataPage_ starts with number 0, so the first row opens a page here, and an empty table has
    // none. Once a new page is started, the previous one gets no more rows, even short ones.
    if (!w_.fits(dataPage_, row.size())) {
      w_.startRowPage(dataPage_, tdefPage_, false);
      dataPages_.push_back(dataPage_.number);
    }
    w_.putRow(dataPage_, row);
    ++rowCount_;
    return true;
  }

  const std::vector<uint32_t>& dataPages() const { return dataPages_; }
  const std::map<int, std::vector<uint32_t>>& longPages() const { return longPages_; }
  long long rowCount() const { return rowCount_; }
  const TableLayout& layout() const { return layout_; }
  uint32_t tdefPage() const { return tdefPage_; }
  long long lastAutonumber() const { return autonumber_; }

 private:
  bool fail(const ColumnLayout& c, const std::string& what) {
    w_.error = "table " + spec_.name + ", row " + std::to_string(rowCount_ + 1) + ", column " +
               c.spec.name + ": " + what;
    return false;
  }

  // Writes into the column's zeroed slice of the fixed area. A null leaves the zeros and reports
  // absent, so only the mask tells it from a stored 0.
  bool encodeFixed(const ColumnLayout& c, const Cell& cell, uint8_t* out, bool* present) {
    *present = cell.kind != Cell::Kind::Null;
    // The cell's own value, even a null, is ignored: numbers come from the table's counter and
    // start at 1.
    if (c.spec.autonumber) {
      *present = true;
      put32(out, static_cast<uint32_t>(++autonumber_));
      return true;
    }
    if (!*present) return true;
    if (cell.kind == Cell::Kind::Bool && c.spec.type != ColumnType::Boolean)
      return fail(c, "a boolean in a numeric column");
    const std::string& t = cell.text;
    long long v;
    switch (c.spec.type) {
      case ColumnType::Byte:
        if (!parseInteger(t, 0, 255, &v)) return fail(c, "not a byte: " + t);
        out[0] = static_cast<uint8_t>(v);
        return true;
      case ColumnType::Integer:
        if (!parseInteger(t, -32768, 32767, &v)) return fail(c, "not an integer: " + t);
        // The cast keeps the two's complement bits, so -2 is stored as FE FF.
        put16(out, static_cast<uint16_t>(v));
        return true;
      case ColumnType::Long:
        if (!parseInteger(t, INT32_MIN, INT32_MAX, &v)) return fail(c, "not a long: " + t);
        put32(out, static_cast<uint32_t>(v));
        return true;
      case ColumnType::Single: {
        char* end = nullptr;
        float f = std::strtof(t.c_str(), &end);
        if (t.empty() || *end) return fail(c, "not a number: " + t);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put32(out, bits);
        return true;
      }
      case ColumnType::Double: {
        char* end = nullptr;
        double d = std::strtod(t.c_str(), &end);
        if (t.empty() || *end) return fail(c, "not a number: " + t);
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        put32(out, static_cast<uint32_t>(bits));
        put32(out + 4, static_cast<uint32_t>(bits >> 32));
        return true;
      }
      case ColumnType::Currency: {
        int64_t units;
        if (!parseCurrency(t, &units)) return fail(c, "not a currency amount: " + t);
        put32(out, static_cast<uint32_t>(units));
        put32(out + 4, static_cast<uint32_t>(static_cast<uint64_t>(units) >> 32));
        return true;
      }
      case ColumnType::Decimal:
        if (!encodeDecimal(t, c.spec.precision, c.spec.scale, out))
          return fail(c, "not a decimal of precision " + std::to_string(c.spec.precision) +
                             " and scale " + std::to_string(c.spec.scale) + ": " + t);
        return true;
      case ColumnType::DateTime: {
        double d;
        if (!parseDateTime(t, &d)) return fail(c, "not a date: " + t);
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        put32(out, static_cast<uint32_t>(bits));
        put32(out + 4, static_cast<uint32_t>(bits >> 32));
        return true;
      }
      default:
        return true;
    }
  }

  // Puts a 12-byte header in the row. Its first word holds the length and, in the two top bits,
  // where the data is: behind the header, on one LVAL page, or in a chain of pages. In the last
  // two cases the second word points to the first piece. A ten-byte value gets 0x8000000A, eight
  // zero bytes and its data, 22 bytes in all.
  bool encodeLong(const ColumnLayout& c, const Bytes& data, Bytes* out) {
    Bytes header(12, 0);
    uint32_t len = static_cast<uint32_t>(data.size());
    if (data.size() <= static_cast<size_t>(kMaxInlineLong)) {
      put32(header.data(), len | 0x80000000u);
      out->insert(out->end(), header.begin(), header.end());
      out->insert(out->end(), data.begin(), data.end());
      return true;
    }
    auto& owned = longPages_[c.number];
    // Each column has its own open page, so its values share pages with each other and its usage
    // map lists no page of another column.
    RowPage& lp = lvalPage_[c.number];
    if (data.size() <= static_cast<size_t>(w_.fmt.maxSingleLval())) {
      if (!w_.fits(lp, data.size())) {
        w_.startRowPage(lp, 0, true);
        owned.push_back(lp.number);
      }
      int row = w_.putRow(lp, data);
      put32(header.data(), len | 0x40000000u);
      put32(header.data() + 4, pageRow(lp.number, row));
    } else {
      // Chain pieces take a page each; each piece points to the next, the last to 0.
      size_t pieces = (data.size() + w_.fmt.chainChunk() - 1) / w_.fmt.chainChunk();
      // This is the number the next allocate() will return. Nothing else allocates during the
      // loop, so the pieces sit on consecutive pages and each can point to its number + 1 before
      // that page exists. In Jet 4, 10000 bytes make three pieces of 4076, 4076 and 1848.
      uint32_t first = static_cast<uint32_t>(w_.pages.size());
      for (size_t k = 0; k < pieces; ++k) {
        RowPage piece;
        w_.startRowPage(piece, 0, true);
        owned.push_back(piece.number);
        size_t from = k * w_.fmt.chainChunk();
        size_t n = std::min<size_t>(w_.fmt.chainChunk(), data.size() - from);
        Bytes row;
        append32(row, k + 1 < pieces ? pageRow(piece.number + 1, 0) : 0);
        row.insert(row.end(), data.begin() + from, data.begin() + from + n);
        w_.putRow(piece, row);
      }
      // The two top bits are flags, both clear for a chain, which leaves 30 bits for the length.
      if (len > 0x3fffffffu) return fail(c, "value too long");
      put32(header.data(), len);
      put32(header.data() + 4, pageRow(first, 0));
    }
    out->insert(out->end(), header.begin(), header.end());
    return true;
  }

  // Sorts the cells into fixed bytes, variable values and a presence mask, and joins them at the
  // end. The row must be empty on entry, because the variable offsets are taken from its size.
  bool encodeRow(const std::vector<Cell>& cells, Bytes* row) {
    const size_t n = layout_.columns.size();
    Bytes fixed(layout_.fixedLength, 0);
    // One bit per column, rounded up to whole bytes, so 9 columns need 2.
    std::vector<uint8_t> mask((n + 7) / 8, 0);
    std::vector<Bytes> vars(layout_.varCount);
    auto setPresent = [&](int col) { mask[col / 8] |= static_cast<uint8_t>(1u << (col % 8)); };

    for (size_t i = 0; i < n; ++i) {
      const ColumnLayout& c = layout_.columns[i];
      const Cell& cell = cells[i];
      if (c.spec.type == ColumnType::Boolean) {
        // The mask bit is the value itself, so null and false are stored alike. A number is true
        // unless its text is exactly "0".
        bool v = false;
        if (cell.kind == Cell::Kind::Bool)
          v = cell.flag;
        else if (cell.kind == Cell::Kind::Number)
          v = cell.text != "0";
        else if (cell.kind == Cell::Kind::String)
          return fail(c, "not a boolean: " + cell.text);
        if (v) setPresent(c.number);
        continue;
      }
      if (isFixed(c.spec.type)) {
        bool present = false;
        if (!encodeFixed(c, cell, fixed.data() + c.fixedOffset, &present)) return false;
        if (present) setPresent(c.number);
        continue;
      }
      // Leaves an empty value and a clear bit. An empty string in an uncompressed text column is
      // just as short, and only the bit tells the two apart.
      if (cell.kind == Cell::Kind::Null) continue;
      if (cell.kind == Cell::Kind::Bool) return fail(c, "a boolean in a text column");
      Bytes text;
      if (!w_.encodeText(cell.text, &text))
        return fail(c, w_.fmt.jet3 ? "not in code page 1252" : "not valid UTF-8");
      setPresent(c.number);
      if (c.spec.type == ColumnType::Text) {
        // Measured before compression and in bytes. Jet 4 allows two per character of length, so a
        // surrogate pair uses up two characters.
        if (text.size() > static_cast<size_t>(c.spec.length) * (w_.fmt.jet3 ? 1 : 2))
          return fail(c, "longer than " + std::to_string(c.spec.length) + " characters");
        Bytes compressed;
        // When compression is not possible, text keeps its UTF-16 form and the partly filled
        // buffer is dropped.
        if (c.spec.compressed && !w_.fmt.jet3 && compressUcs2(text, &compressed))
          text = std::move(compressed);
        vars[c.varIndex] = std::move(text);
      } else if (w_.fmt.jet3) {
        return fail(c, "long values are not written in jet3 files");
      } else if (!encodeLong(c, text, &vars[c.varIndex])) {
        return false;
      }
    }

    if (w_.fmt.jet3) {
      jet3Row(n, fixed, vars, mask, row);
      return true;
    }
    append16(*row, static_cast<uint32_t>(n));
    row->insert(row->end(), fixed.begin(), fixed.end());
    if (layout_.varCount > 0) {
      std::vector<uint32_t> offsets;
      for (auto& v : vars) {
        // Offsets count from the start of the row. With 4 fixed bytes and values of 3 and 5 bytes
        // they are 6 and 9, and the end is 14; the row then carries 14, 9, 6 and the count 2.
        offsets.push_back(static_cast<uint32_t>(row->size()));
        row->insert(row->end(), v.begin(), v.end());
      }
      append16(*row, static_cast<uint32_t>(row->size()));  // end of the variable data
      // Written backwards, so that reading from the mask at the end of the row towards its start
      // meets the first variable column first.
      for (size_t k = offsets.size(); k-- > 0;) append16(*row, offsets[k]);
      append16(*row, static_cast<uint32_t>(layout_.varCount));
    }
    row->insert(row->end(), mask.begin(), mask.end());
    return true;
  }

  // One-byte counts and offsets; a row past 256 bytes carries a jump table, whose entry k names
  // the first variable column (or the end marker) at 256 * (k + 1) or beyond.
  void jet3Row(size_t n, const Bytes& fixed, const std::vector<Bytes>& vars,
               const std::vector<uint8_t>& mask, Bytes* row) {
    row->push_back(static_cast<uint8_t>(n));
    row->insert(row->end(), fixed.begin(), fixed.end());
    if (layout_.varCount == 0) {
      row->insert(row->end(), mask.begin(), mask.end());
      return;
    }
    std::vector<size_t> offsets;
    for (auto& v : vars) {
      offsets.push_back(row->size());
      row->insert(row->end(), v.begin(), v.end());
    }
    offsets.push_back(row->size());  // the end of the variable data
    // The length of the finished row without a jump table: the data so far, one byte per offset,
    // the count byte and the mask.
    size_t base = row->size() + offsets.size() + 1 + mask.size();
    // The jump table lengthens the row and can itself push it over a boundary, so the count rises
    // until it agrees with the final length. A base of 512 needs 2 entries: with 1 the row is 513
    // bytes, and (513 - 1) / 256 is already 2.
    size_t jumps = 0;
    while (jumps != (base + jumps - 1) / 256) ++jumps;
    for (size_t k = offsets.size(); k-- > 0;)
      row->push_back(static_cast<uint8_t>(offsets[k] & 0xff));
    // 0xff stays where no offset reaches the boundary, as when only the bytes after the variable
    // data cross it.
    std::vector<uint8_t> jump(jumps, 0xff);
    for (size_t k = 0; k < jumps; ++k)
      for (size_t i = 0; i < offsets.size(); ++i)
        if (offsets[i] >= 256 * (k + 1)) {
          // Offsets 5, 200 and 300 give entry 0 the value 2. Only the low byte of 300 was stored,
          // and this entry tells that 256 is to be added from there on.
          jump[k] = static_cast<uint8_t>(i);
          break;
        }
    for (size_t k = jumps; k-- > 0;) row->push_back(jump[k]);
    row->push_back(static_cast<uint8_t>(layout_.varCount));
    row->insert(row->end(), mask.begin(), mask.end());
  }

  Writer& w_;
  // Held by reference, so the spec must outlive the writer.
  const TableSpec& spec_;
  TableLayout layout_;
  uint32_t tdefPage_;
  RowPage dataPage_;
  std::vector<uint32_t> dataPages_;
  std::map<int, RowPage> lvalPage_;
  std::map<int, std::vector<uint32_t>> longPages_;
  long long rowCount_ = 0;
  long long autonumber_ = 0;
};

// Holds the usage-map rows of every table on shared map pages, as Jet keeps them.
class MapWriter {
 public:
  explicit MapWriter(Writer& w) : w_(w) {}

  // Hands out the pointer before the pages to list are known. The blank row already reads as an
  // inline map of no pages, so the free maps, which are never filled, can stay as they are.
  uint32_t reserve() {
    if (!w_.fits(page_, kMapRowSize)) {
      w_.startRowPage(page_, 0, false);
      pagesUsed_.push_back(page_.number);
    }
    Bytes blank(kMapRowSize, 0);
    int row = w_.putRow(page_, blank);
    return pageRow(page_.number, row);
  }

  // Fills a reserved row with the map of the given pages.
  void fill(uint32_t where, std::vector<uint32_t> owned) {
    // Takes the pointer apart the way pageRow built it, then reads the row's offset from its slot,
    // as the position is not kept anywhere else.
    uint8_t* page = w_.pages[where >> 8].data();
    int row = where & 0xff;
    int start = page[w_.fmt.dataHeader + 2 * row] | (page[w_.fmt.dataHeader + 2 * row + 1] << 8);
    uint8_t* m = page + (start & 0x1fff);
    std::memset(m, 0, kMapRowSize);
    if (owned.empty()) return;
    uint32_t lo = owned.front(), hi = owned.front();
    for (uint32_t p : owned) {
      lo = std::min(lo, p);
      hi = std::max(hi, p);
    }
    // Pages 10 to 521 still fit inline, a distance of 511; with page 522 the map needs bitmap
    // pages.
    if (hi - lo < static_cast<uint32_t>(kInlineMapPages)) {
      m[0] = 0;
      put32(m + 1, lo);
      // The bits follow the type byte and the four-byte start page. With lo at 10, page 21 is bit
      // 11, found in byte 5 + 1 as bit 3.
      for (uint32_t p : owned) m[5 + (p - lo) / 8] |= static_cast<uint8_t>(1u << ((p - lo) % 8));
      return;
    }
    // Too wide for one row: point at bitmap pages, each covering a fixed band of pages.
    m[0] = 1;
    std::map<uint32_t, uint32_t> bitmapPage;
    for (uint32_t p : owned) {
      // A Jet 4 bitmap page covers (4096 - 4) * 8 = 32736 pages. Page 40000 falls in band 1, and
      // its bit there is 40000 - 32736 = 7264, in byte 4 + 908.
      uint32_t band = p / w_.fmt.bitmapPagePages();
      // The 68 bytes after the type byte hold 17 pointers, and this check keeps the pointer write
      // below inside the row.
      if (band >= (kMapRowSize - 1) / 4) continue;
      auto it = bitmapPage.find(band);
      if (it == bitmapPage.end()) {
        uint32_t bp = w_.allocate();
        uint8_t* b = w_.pages[bp].data();
        b[0] = 0x05;
        b[1] = 0x01;
        page = w_.pages[where >> 8].data();  // allocate() may move the pages
        m = page + (start & 0x1fff);
        put32(m + 1 + 4 * band, bp);
        it = bitmapPage.emplace(band, bp).first;
      }
      uint32_t bit = p % w_.fmt.bitmapPagePages();
      w_.pages[it->second][4 + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
  }

 private:
  Writer& w_;
  RowPage page_;
  std::vector<uint32_t> pagesUsed_;
};

struct TdefColumn {
  ColumnType type;
  std::string name;
  int length;  // declared length in bytes
  uint8_t flags;
  int number, varIndex, varBefore, fixedOffset;
  int precision = 0, scale = 0;
  int codePage = 0;
};

// Jet 3: a shorter header, 18-byte column entries, names of one-byte length in code page text.
void writeTdef3(Writer& w, uint32_t page, bool system, long long rows, long long autonumber,
                const std::vector<TdefColumn>& cols, uint32_t usedMap, uint32_t freeMap) {
  // The buffer grows by appending: header, column entries, names in the same order, end marker.
  // Only then is it copied onto the page, which was allocated earlier.
  Bytes t(43, 0);
  t[0] = 0x02;
  t[1] = 0x01;
  t[2] = 'V';
  t[3] = 'C';
  put32(&t[12], static_cast<uint32_t>(rows));
  put32(&t[16], static_cast<uint32_t>(autonumber));
  t[20] = system ? 0x53 : 0x4e;
  int varCount = 0;
  for (auto& c : cols) varCount += c.varIndex >= 0;
  put16(&t[21], static_cast<uint32_t>(cols.size()));
  put16(&t[23], static_cast<uint32_t>(varCount));
  put16(&t[25], static_cast<uint32_t>(cols.size()));
  put32(&t[35], usedMap);
  put32(&t[39], freeMap);
  for (auto& c : cols) {
    uint8_t b[18] = {0};
    b[0] = typeCode(c.type);
    put16(b + 1, c.number);
    // A fixed column has no variable index, so it stores how many variable columns come before it.
    put16(b + 3, c.varIndex >= 0 ? c.varIndex : c.varBefore);
    put16(b + 5, c.number);
    if (c.type == ColumnType::Text || c.type == ColumnType::Memo) {
      put16(b + 9, 0x0409);
      put16(b + 11, c.codePage);
    }
    b[13] = c.flags;
    put16(b + 14, c.fixedOffset);
    put16(b + 16, c.length);
    t.insert(t.end(), b, b + 18);
  }
  for (auto& c : cols) {
    Bytes name;
    toCp1252(c.name, &name);
    t.push_back(static_cast<uint8_t>(name.size()));
    t.insert(t.end(), name.begin(), name.end());
  }
  append16(t, 0xffff);
  // The length includes the end marker, so it can be set only after the last append. The address
  // is taken afresh because appending may move the buffer.
  put32(&t[8], static_cast<uint32_t>(t.size()));
  std::memcpy(w.pages[page].data(), t.data(), t.size());
}

void writeTdef(Writer& w, uint32_t page, bool system, long long rows, long long autonumber,
               const std::vector<TdefColumn>& cols, uint32_t usedMap, uint32_t freeMap,
               const std::vector<std::tuple<int, uint32_t, uint32_t>>& longMaps) {
  // Follows the same order as writeTdef3, with a 63-byte header, 25-byte entries, two-byte name
  // lengths counted in bytes, and the map pointers of the long columns between the names and the
  // end marker.
  Bytes t(63, 0);
  t[0] = 0x02;
  t[1] = 0x01;
  put32(&t[12], kStructureTag);
  put32(&t[16], static_cast<uint32_t>(rows));
  put32(&t[20], static_cast<uint32_t>(autonumber));
  t[24] = autonumber > 0 ? 1 : 0;
  t[40] = system ? 0x53 : 0x4e;
  int varCount = 0;
  for (auto& c : cols) varCount += c.varIndex >= 0;
  put16(&t[41], static_cast<uint32_t>(cols.size()));
  put16(&t[43], static_cast<uint32_t>(varCount));
  put16(&t[45], static_cast<uint32_t>(cols.size()));
  put32(&t[55], usedMap);
  put32(&t[59], freeMap);
  for (auto& c : cols) {
    uint8_t b[25] = {0};
    b[0] = typeCode(c.type);
    put32(b + 1, kStructureTag);
    put16(b + 5, c.number);
    put16(b + 7, c.varIndex >= 0 ? c.varIndex : c.varBefore);
    put16(b + 9, c.number);
    if (c.type == ColumnType::Text || c.type == ColumnType::Memo) put16(b + 11, 0x0409);
    // A decimal keeps its precision and scale in bytes 11 and 12, where a text column has its sort
    // order.
    if (c.type == ColumnType::Decimal) {
      b[11] = static_cast<uint8_t>(c.precision);
      b[12] = static_cast<uint8_t>(c.scale);
    }
    b[15] = c.flags;
    put16(b + 21, c.fixedOffset);
    put16(b + 23, c.length);
    t.insert(t.end(), b, b + 25);
  }
  for (auto& c : cols) {
    Bytes name;
    toUcs2(c.name, &name);
    append16(t, static_cast<uint32_t>(name.size()));
    t.insert(t.end(), name.begin(), name.end());
  }
  for (auto& [col, used, free] : longMaps) {
    append16(t, col);
    append32(t, used);
    append32(t, free);
  }
  append16(t, 0xffff);
  put32(&t[8], static_cast<uint32_t>(t.size()));
  put16(&t[2], static_cast<uint32_t>(w.fmt.pageSize - t.size() - 8));
  std::memcpy(w.pages[page].data(), t.data(), t.size());
}

std::vector<TdefColumn> tdefColumns(const TableLayout& layout, bool system, bool jet3) {
  std::vector<TdefColumn> out;
  for (auto& c : layout.columns) {
    TdefColumn t{c.spec.type,
                 c.spec.name,
                 0,
                 0,
                 c.number,
                 c.varIndex,
                 c.varBefore,
                 c.fixedOffset,
                 c.spec.precision,
                 c.spec.scale,
                 c.spec.codePage};
    if (isFixed(c.spec.type)) {
      // A Boolean is declared with length 1 although it takes no bytes in the row.
      t.length = c.spec.type == ColumnType::Boolean ? 1 : fixedSize(c.spec.type);
      t.flags = 0x03 | (c.spec.autonumber ? 0x04 : 0);
    } else {
      // Given in bytes as stored: a 50-character text column is declared as 100 in Jet 4 and 50 in
      // Jet 3.
      t.length = c.spec.type == ColumnType::Text     ? c.spec.length * (jet3 ? 1 : 2)
                 : c.spec.type == ColumnType::Binary ? 255
                                                     : 0;
      t.flags = 0x02;
    }
    if (system) t.flags |= 0x10;
    out.push_back(t);
  }
  return out;
}

// RC4 applied in place; running it again with the same key restores the data. keyLen must be above
// 0, as the key index is taken modulo it.
void rc4(const uint8_t* key, int keyLen, uint8_t* data, int len) {
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[i % keyLen]) & 0xff;
    std::swap(s[i], s[j]);
  }
  for (int k = 0, i = 0, j = 0; k < len; ++k) {
    i = (i + 1) & 0xff;
    j = (j + s[i]) & 0xff;
    std::swap(s[i], s[j]);
    data[k] ^= s[(s[i] + s[j]) & 0xff];
  }
}

void writeHeader(Writer& w) {
  uint8_t* p = w.pages[0].data();
  p[1] = 0x01;
  std::memcpy(p + 4, "Standard Jet DB", 15);
  p[0x14] = w.fmt.jet3 ? 0x00 : 0x01;
  put16(p + 0x3c, 1252);  // code page
  // General sort order
  put16(p + (w.fmt.jet3 ? 0x3a : 0x6e), 0x0409);
  // The creation date stays 0, so the password mask and the empty password are all zeros.
  static const uint8_t kKey[4] = {0xc7, 0xda, 0x39, 0x6b};
  // Covers 0x18 to 0x97 in Jet 4 and to 0x95 in Jet 3. The code page and sort order lie inside
  // that range, so they have to be set before this call; the format name ahead of it stays
  // readable.
  rc4(kKey, 4, p + 0x18, w.fmt.jet3 ? 126 : 128);
}

// catalogRow fills cells by position, so a change in the order of these columns has to be made
// there too. The list is built once and shared by reference.
const std::vector<ColumnSpec>& catalogColumns() {
  static const std::vector<ColumnSpec> cols = {
      {"Id", ColumnType::Long},
      {"ParentId", ColumnType::Long},
      {"Name", ColumnType::Text, 255},
      {"Type", ColumnType::Integer},
      {"DateCreate", ColumnType::DateTime},
      {"DateUpdate", ColumnType::DateTime},
      {"Owner", ColumnType::Binary},
      {"Flags", ColumnType::Long},
      {"Database", ColumnType::Memo},
      {"Connect", ColumnType::Memo},
      {"ForeignName", ColumnType::Text, 255},
      {"RmtInfoShort", ColumnType::Binary},
      {"RmtInfoLong", ColumnType::Ole},
      {"Lv", ColumnType::Ole},
      {"LvProp", ColumnType::Ole},
      {"LvModule", ColumnType::Ole},
      {"LvExtra", ColumnType::Ole},
  };
  return cols;
}

std::vector<Cell> catalogRow(long long id, long long parent, const std::string& name, int type,
                             long long flags) {
  const std::string when = "2000-01-01 00:00:00";
  std::vector<Cell> row(catalogColumns().size());
  // The casts turn values above 2^31 - 1 into negative ones that fit a long column: 0x80000000
  // becomes -2147483648, which encodeFixed accepts.
  row[0] = Cell::number(std::to_string(static_cast<int32_t>(static_cast<uint32_t>(id))));
  row[1] = Cell::number(std::to_string(static_cast<int32_t>(static_cast<uint32_t>(parent))));
  row[2] = Cell::string(name);
  row[3] = Cell::number(std::to_string(type));
  row[4] = Cell::string(when);
  row[5] = Cell::string(when);
  row[7] = Cell::number(std::to_string(static_cast<int32_t>(static_cast<uint32_t>(flags))));
  return row;
}

// Names are matched exactly, in lower case. Binary and OLE columns have no name here, so a JSON
// spec cannot ask for them.
std::optional<ColumnType> typeByName(const std::string& s) {
  static const std::map<std::string, ColumnType> names = {
      {"byte", ColumnType::Byte},         {"integer", ColumnType::Integer},
      {"long", ColumnType::Long},         {"single", ColumnType::Single},
      {"double", ColumnType::Double},     {"currency", ColumnType::Currency},
      {"datetime", ColumnType::DateTime}, {"boolean", ColumnType::Boolean},
      {"text", ColumnType::Text},         {"memo", ColumnType::Memo},
      {"decimal", ColumnType::Decimal}};
  auto it = names.find(s);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

// Numbers travel as text and are parsed later by the column's own type. A number with a fraction
// has been through a double by then, so an amount with more digits than a double holds can be
// given as a JSON string instead; the numeric columns read its text the same way.
Cell cellFromJson(const nlohmann::json& v) {
  if (v.is_null()) return Cell::null();
  if (v.is_boolean()) return Cell::boolean(v.get<bool>());
  if (v.is_string()) return Cell::string(v.get<std::string>());
  // dump() gives the shortest text that reads back as the same number.
  return Cell::number(v.dump());
}

bool checkName(const std::string& what, const std::string& name, std::string* err) {
  if (name.empty() || name.size() > 64) {
    *err = what + " name must have 1 to 64 characters: \"" + name + "\"";
    return false;
  }
  return true;
}

}  // namespace

// Checks and fills in one pass. Tables are added to out as they are read, so after a failure it
// holds those before the bad one and is complete only when the result is true.
bool parseSpec(const std::string& text, DatabaseSpec* out, std::string* err) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    *err = std::string("invalid JSON: ") + e.what();
    return false;
  }
  out->tables.clear();
  if (!j.is_object() || !j.contains("tables") || !j["tables"].is_array()) {
    *err = "expected an object with a \"tables\" array";
    return false;
  }
  const std::string format = j.value("format", std::string("jet4"));
  if (format != "jet4" && format != "jet3") {
    *err = "format must be \"jet4\" or \"jet3\"";
    return false;
  }
  // Set before the tables are read, because the decimal check and the default code page depend on
  // it.
  out->jet3 = format == "jet3";
  for (auto& jt : j["tables"]) {
    TableSpec t;
    if (!jt.is_object() || !jt.value("name", nlohmann::json()).is_string()) {
      *err = "every table needs a \"name\"";
      return false;
    }
    t.name = jt["name"].get<std::string>();
    if (!checkName("table", t.name, err)) return false;
    if (!jt.contains("columns") || !jt["columns"].is_array() || jt["columns"].empty()) {
      *err = "table " + t.name + " needs a \"columns\" array";
      return false;
    }
    for (auto& jc : jt["columns"]) {
      ColumnSpec c;
      if (!jc.is_object() || !jc.value("name", nlohmann::json()).is_string() ||
          !jc.value("type", nlohmann::json()).is_string()) {
        *err = "table " + t.name + ": every column needs a \"name\" and a \"type\"";
        return false;
      }
      c.name = jc["name"].get<std::string>();
      if (!checkName("column", c.name, err)) return false;
      auto type = typeByName(jc["type"].get<std::string>());
      if (!type) {
        *err = "column " + c.name + ": unknown type " + jc["type"].dump();
        return false;
      }
      c.type = *type;
      if (c.type == ColumnType::Text) {
        c.length = jc.value("length", 255);
        c.compressed = jc.value("compressed", false);
        if (c.length < 1 || c.length > 255) {
          *err = "column " + c.name + ": text length must be 1 to 255";
          return false;
        }
      }
      if (c.type == ColumnType::Decimal) {
        c.precision = jc.value("precision", 18);
        c.scale = jc.value("scale", 0);
        if (c.precision < 1 || c.precision > 28 || c.scale < 0 || c.scale > c.precision) {
          *err =
              "column " + c.name + ": decimal precision must be 1 to 28 and scale 0 to precision";
          return false;
        }
      }
      if (out->jet3 && c.type == ColumnType::Decimal) {
        *err = "column " + c.name + ": jet3 files have no decimal columns";
        return false;
      }
      // This sets only the code page declared in a Jet 3 definition; the text itself goes through
      // toCp1252 whatever the value.
      c.codePage = jc.value("codePage", out->jet3 && c.type == ColumnType::Text ? 1252 : 0);
      c.autonumber = jc.value("autonumber", false);
      if (c.autonumber && c.type != ColumnType::Long) {
        *err = "column " + c.name + ": only a long column can be an autonumber";
        return false;
      }
      t.columns.push_back(c);
    }
    if (t.columns.size() > 255) {
      *err = "table " + t.name + " has more than 255 columns";
      return false;
    }
    if (jt.contains("rows")) {
      for (auto& jr : jt["rows"]) {
        if (!jr.is_array()) {
          *err = "table " + t.name + ": every row must be an array";
          return false;
        }
        // The number of values is not checked here; addRow compares it with the columns.
        std::vector<Cell> row;
        for (auto& v : jr) row.push_back(cellFromJson(v));
        t.rows.push_back(std::move(row));
      }
    }
    if (jt.contains("generate")) {
      auto& g = jt["generate"];
      if (!g.is_object() || !g.value("count", nlohmann::json()).is_number_integer() ||
          !g.value("row", nlohmann::json()).is_array()) {
        *err = "table " + t.name + ": \"generate\" needs \"count\" and \"row\"";
        return false;
      }
      t.generateCount = g["count"].get<long long>();
      // A list of rows is taken in turn, so that generated rows can differ (a Null every other
      // row).
      auto& templates = g["row"];
      // The first element decides: [1, "a"] is a single row and gets wrapped in a list, while [[1,
      // "a"], [2, null]] is a list already. An empty array counts as one empty row, so there is at
      // least one template and the modulo in writeMdb does not divide by zero.
      bool several = !templates.empty() && templates[0].is_array();
      for (auto& r : several ? templates : nlohmann::json::array({templates})) {
        std::vector<Cell> row;
        for (auto& v : r) row.push_back(cellFromJson(v));
        t.generateTemplates.push_back(std::move(row));
      }
    }
    out->tables.push_back(std::move(t));
  }
  return true;
}

// Allocates the first three pages in a fixed order, then places each table, the catalog and the
// header. Everything is built in memory, and the file is written only when all of it has been
// encoded.
bool writeMdb(const DatabaseSpec& spec, const std::string& path, std::string* err) {
  Writer w(spec.jet3 ? kJet3 : kJet4);
  w.allocate();  // 0: header
  RowPage global;
  w.startRowPage(global, 1, false);  // 1: the global usage map
  w.putRow(global, Bytes(kMapRowSize, 0));
  uint32_t catalogTdef = w.allocate();  // 2: the catalog's definition, where readers look for it
  MapWriter maps(w);
  uint32_t catalogUsed = maps.reserve(), catalogFree = maps.reserve();

  // Gathered as the tables are placed, because a table's id is its definition page number, and
  // written once the list is complete.
  std::vector<std::vector<Cell>> catalog;
  catalog.push_back(catalogRow(kTablesFolder, 0x0F000000, "Tables", 3, 0x80000000));
  catalog.push_back(catalogRow(0x0F000002, 0x0F000000, "Databases", 3, 0x80000000));
  catalog.push_back(catalogRow(0x0F000003, 0x0F000000, "Relationships", 3, 0x80000000));
  catalog.push_back(catalogRow(0x10000000, 0x0F000002, "MSysDb", 2, 0x80000000));
  catalog.push_back(catalogRow(catalogTdef, kTablesFolder, "MSysObjects", 1, 0x80000000));

  for (auto& t : spec.tables) {
    // Names are compared without regard to case, so "Orders" and "orders" clash.
    for (auto& other : spec.tables) {
      if (&other != &t && strcasecmp(other.name.c_str(), t.name.c_str()) == 0) {
        *err = "two tables named " + t.name;
        return false;
      }
    }
    // Allocated before the rows, because data pages name it as owner, and filled after them, once
    // the row count and last autonumber are known.
    uint32_t tdef = w.allocate();
    uint32_t used = maps.reserve(), free = maps.reserve();
    TableWriter tw(w, t, tdef);
    for (auto& row : t.rows)
      if (!tw.addRow(row)) {
        *err = w.error;
        return false;
      }
    std::vector<Cell> generated;
    for (long long i = 1; i <= t.generateCount; ++i) {
      // Templates take turns: with two of them, rows 1, 3 and 5 use the first. Working on a copy
      // keeps the "{i}" placeholders for later rows.
      generated = t.generateTemplates[static_cast<size_t>(i - 1) % t.generateTemplates.size()];
      for (auto& c : generated)
        if (c.kind == Cell::Kind::String) c.text = substitute(c.text, i);
      if (!tw.addRow(generated)) {
        *err = w.error;
        return false;
      }
    }
    // Filled only after the last row, when the list of data pages is final.
    maps.fill(used, tw.dataPages());
    std::vector<std::tuple<int, uint32_t, uint32_t>> longMaps;
    for (auto& [col, pages] : tw.longPages()) {
      uint32_t lu = maps.reserve(), lf = maps.reserve();
      maps.fill(lu, pages);
      longMaps.emplace_back(col, lu, lf);
    }
    if (w.fmt.jet3)
      writeTdef3(w, tdef, false, tw.rowCount(), tw.lastAutonumber(),
                 tdefColumns(tw.layout(), false, true), used, free);
    else
      writeTdef(w, tdef, false, tw.rowCount(), tw.lastAutonumber(),
                tdefColumns(tw.layout(), false, false), used, free, longMaps);
    catalog.push_back(catalogRow(tdef, kTablesFolder, t.name, 1, 0));
  }

  // The catalog goes through the same writer as the other tables but lands on the definition page
  // set aside for it and is marked as a system table. catalogSpec has to outlive cw, which refers
  // to it.
  TableSpec catalogSpec{"MSysObjects", catalogColumns(), catalog, 0, {}};
  TableWriter cw(w, catalogSpec, catalogTdef);
  for (auto& row : catalog)
    if (!cw.addRow(row)) {
      *err = w.error;
      return false;
    }
  maps.fill(catalogUsed, cw.dataPages());
  if (w.fmt.jet3)
    writeTdef3(w, catalogTdef, true, cw.rowCount(), 0, tdefColumns(cw.layout(), true, true),
               catalogUsed, catalogFree);
  else
    writeTdef(w, catalogTdef, true, cw.rowCount(), 0, tdefColumns(cw.layout(), true, false),
              catalogUsed, catalogFree, {});
  writeHeader(w);

  // Opened only now, so a spec that fails to encode leaves an existing file at that path as it
  // was.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) {
    *err = "cannot create " + path;
    return false;
  }
  for (auto& p : w.pages)
    f.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
  // Closing flushes the stream's buffer, so a full disk may show up only here, which is why the
  // stream is tested once more.
  f.close();
  if (!f) {
    *err = "cannot write " + path;
    return false;
  }
  return true;
}

bool makeMdbFromJsonFile(const std::string& jsonPath, const std::string& mdbPath,
                         std::string* err) {
  std::ifstream in(jsonPath, std::ios::binary);
  if (!in) {
    *err = "cannot read " + jsonPath;
    return false;
  }
  std::stringstream s;
  s << in.rdbuf();
  return makeMdbFromJson(s.str(), mdbPath, err);
}

bool makeMdbFromJson(const std::string& json, const std::string& mdbPath, std::string* err) {
  DatabaseSpec spec;
  // Stops at the first failure, so err describes the step that failed and a spec that does not
  // parse creates no file.
  return parseSpec(json, &spec, err) && writeMdb(spec, mdbPath, err);
}

}  // namespace support
