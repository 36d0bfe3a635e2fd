// The reader's frames: what the reader encodes the program decodes to the same value, and the
// one query reading both the source and the row sets use.
#include <gtest/gtest.h>

#include <cstring>

#include "store/access/RowDecoder.h"
#include "store/access/SelectQuery.h"

namespace store::detail {
namespace {

namespace rp = reader;

// Builds frames with the reader's put functions and decodes them with decodeRow and decodeColumns,
// which must give back the same values and refuse a frame that is cut short. The decimal cases
// take their bytes from decimalBytes, which lays out a sign byte and then a 128-bit magnitude as
// four words, the most significant word first. The last test stands apart: it checks which table
// and columns parseSelect finds in a statement and whether it calls the statement plain.
std::string decimalBytes(bool negative, unsigned __int128 magnitude) {
  std::string b(rp::kDecimalBytes, '\0');
  b[0] = negative ? static_cast<char>(0x80) : 0;
  for (int word = 0; word < 4; ++word) {
    uint32_t v = static_cast<uint32_t>(magnitude >> (32 * (3 - word)));
    // Within a word the low byte comes first: 123456789 is 0x075BCD15, so bytes 13 to 16 are 15 CD
    // 5B 07 and the words before them stay zero.
    for (int k = 0; k < 4; ++k) b[1 + 4 * word + k] = static_cast<char>(v >> (8 * k));
  }
  return b;
}

// encode is a plain function pointer, so the lambdas in the table can capture nothing and each
// builds its whole frame itself.
struct WireCase {
  const char* name;
  std::string (*encode)();
  Value expected;
};

// The argument's type sets the width written, which is why the cases spell it out, as in
// int16_t{-32768}.
template <typename T>
std::string fixed(rp::Tag tag, T v) {
  std::string s;
  rp::putFixed(s, tag, &v, sizeof v);
  return s;
}

TEST(ReaderWire, EveryValueRoundTrips) {
  // Currency counts ten-thousandths, so 100 expects 0.0100. In the date -1.25 the whole part steps
  // back one day from 1899-12-30 while the fraction still counts forward, giving 06:00 on the
  // 29th.
  const WireCase cases[] = {
      {"null", [] { return std::string(1, rp::kNull); }, Value()},
      {"true",
       [] {
         return std::string{static_cast<char>(rp::kBool), 1};
       },
       Value(true)},
      {"smallest int16", [] { return fixed(rp::kInt16, int16_t{-32768}); }, Value(int16_t{-32768})},
      {"int32", [] { return fixed(rp::kInt32, int32_t{-7}); }, Value(int32_t{-7})},
      {"float", [] { return fixed(rp::kFloat, 1.5f); }, Value(1.5f)},
      {"double", [] { return fixed(rp::kDouble, -0.1); }, Value(-0.1)},
      {"smallest currency", [] { return fixed(rp::kCurrency, INT64_MIN); },
       Value(Decimal{"-922337203685477.5808"})},
      {"a cent of currency", [] { return fixed(rp::kCurrency, int64_t{100}); },
       Value(Decimal{"0.0100"})},
      {"date before 1899-12-30", [] { return fixed(rp::kDate, -1.25); },
       Value(DateTime{1899, 12, 29, 6, 0, 0})},
      {"text",
       [] {
         std::string s;
         // The length is in bytes, not characters: ç and ã take two each in UTF-8.
         rp::putSized(s, rp::kText, "ação", 6);
         return s;
       },
       Value("ação")},
      {"bytes",
       [] {
         std::string s;
         // The explicit length keeps the leading zero byte, which would end a C string.
         rp::putSized(s, rp::kBinary, "\0\1", 2);
         return s;
       },
       Value(Bytes{{0, 1}})},
      {"whole decimal",
       [] {
         std::string s;
         rp::putDecimal(s, 0, decimalBytes(false, 123).data());
         return s;
       },
       Value(Decimal{"123"})},
      {"decimal with places",
       [] {
         std::string s;
         rp::putDecimal(s, 4, decimalBytes(false, 123456789).data());
         return s;
       },
       Value(Decimal{"12345.6789"})},
      {"negative decimal under one",
       [] {
         std::string s;
         rp::putDecimal(s, 4, decimalBytes(true, 5).data());
         return s;
       },
       Value(Decimal{"-0.0005"})},
      {"28 digits",
       [] {
         std::string s;
         // 28 nines overflow 64 bits, so this magnitude spreads over three of the four words.
         unsigned __int128 m = 0;
         for (int i = 0; i < 28; ++i) m = m * 10 + 9;
         rp::putDecimal(s, 10, decimalBytes(true, m).data());
         return s;
       },
       Value(Decimal{"-999999999999999999.9999999999"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string frame = c.encode();
    rp::PayloadReader r(frame);
    std::vector<Value> row;
    ASSERT_TRUE(decodeRow(r, 1, row));
    // Decoding must use up the frame exactly, or the next value in a longer row would start at the
    // wrong byte.
    EXPECT_TRUE(r.atEnd());
    EXPECT_EQ(row.at(0), c.expected);
    // Every value cut short is refused, never read past its end.
    for (size_t n = 0; n < frame.size(); ++n) {
      // Starts from the empty frame, the only cut a one-byte null has.
      std::string cut = frame.substr(0, n);
      rp::PayloadReader short_(cut);
      EXPECT_FALSE(decodeRow(short_, 1, row)) << "cut at " << n;
    }
  }
}

TEST(ReaderWire, ColumnsRoundTripByName) {
  std::string answer;
  rp::putU16(answer, 2);
  rp::putColumn(answer, "NumRegisto");
  rp::putColumn(answer, "Preço");
  std::vector<ColumnInfo> columns;
  ASSERT_TRUE(decodeColumns(answer, &columns));
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[1].name, "Preço");
  EXPECT_EQ(columns[1].sqlType, 0) << "a source column carries no target type";
  // One byte too many is refused just as one too few is on the next line.
  EXPECT_FALSE(decodeColumns(answer + "x", &columns));
  EXPECT_FALSE(decodeColumns(answer.substr(0, answer.size() - 1), &columns));
}

TEST(SelectQueryText, ReadsTheTableAndWhetherItIsPlain) {
  struct Case {
    const char* sql;
    const char* table;  // nullptr: no table
    std::vector<std::string> columns;
    // True for a bare read of a table, by * or a list of names. A filter, an expression, a
    // malformed list or another verb still yields the table, but not plain.
    bool plain;
  };
  const Case cases[] = {
      {"select * from MovCliente", "MovCliente", {}, true},
      {"SELECT NumRegisto FROM MovCliente;", "MovCliente", {"NumRegisto"}, true},
      {"SELECT a, [b c] FROM [Mov Cliente]", "Mov Cliente", {"a", "b c"}, true},
      {"select * from movcliente where Tipo = ? and Numero = ?", "movcliente", {}, false},
      {"select * from \"MovCliente\" where 1 = 0", "MovCliente", {}, false},
      {"SELECT COUNT(*) FROM T", "T", {}, false},
      {"select a, from T", "T", {}, false},
      {"select a b from T", "T", {}, false},
      {"delete from T", "T", {}, false},
      {"select * from", nullptr, {}, false},
      {"select * from [T", nullptr, {}, false},
      {"select *", nullptr, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto q = parseSelect(c.sql);
    if (!c.table) {
      EXPECT_FALSE(q.has_value());
      continue;
    }
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->table, c.table);
    EXPECT_EQ(q->plain, c.plain);
    // The empty lists in the other rows are placeholders, not expectations, so columns are
    // compared for plain statements only.
    if (c.plain) {
      EXPECT_EQ(q->columns, c.columns);
    }
  }
}

}  // namespace
}  // namespace store::detail
