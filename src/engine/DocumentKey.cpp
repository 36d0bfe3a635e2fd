// Reading a row's document key and building the target's lookup for it.
#include "DocumentKey.h"

#include "store/Field.h"
#include "store/Text.h"

namespace engine {

namespace {

// Turns the three key columns of a row into texts plus a bit mask of Null parts, and derives from
// them the SQL condition, its parameters and the forms used to compare keys in memory.
// DocumentKey::of sets the mask; keyCondition and appendKeyParameters must be given the same one,
// since the second fills the "?" the first places. Bits, arrays and parameters follow the order of
// kKeyColumnNames, so index i means the same column in each. No function here keeps state or sends
// a statement.
const auto& kKeyColumns = kKeyColumnNames;

// Over-loose is safe (the row is then looked up alone); too strict is not. Case folds ASCII
// and the accented capitals of Latin-1, which a case-insensitive collation folds too.
std::string loose(const std::string& text) {
  size_t b = text.find_first_not_of(' ');
  // Text of spaces only ends here as '', so s[0] further down is there to read.
  if (b == std::string::npos) return {};
  std::string s = text.substr(b, text.find_last_not_of(' ') - b + 1);
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'a' && c <= 'z')
      s[i] = static_cast<char>(c - 'a' + 'A');
    else if (c == 0xc3 && i + 1 < s.size()) {
      // In UTF-8, C3 A0 to C3 BE are the small letters, each 0x20 above its capital: é (C3 A9)
      // becomes É (C3 89). B7 is the division sign, not a letter.
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0xa0 && d <= 0xbe && d != 0xb7) s[i + 1] = static_cast<char>(d - 0x20);
      ++i;
    }
  }
  // A number column reads "007", "+7.50" and "7.5" alike, and '' as 0.
  size_t at = s[0] == '+' || s[0] == '-' ? 1 : 0;
  size_t dot = s.find('.', at);
  std::string whole = s.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
  std::string places = dot == std::string::npos ? "" : s.substr(dot + 1);
  auto digitsOnly = [](const std::string& d) {
    return d.find_first_not_of("0123456789") == std::string::npos;
  };
  // "007" gives "7", "+7.50" gives "7.5", and "0", "-0.0" and '' all give ''. "1.2.3" has a second
  // dot among its places, so it stays text.
  if (!whole.empty() && digitsOnly(whole) && digitsOnly(places)) {
    whole.erase(0, whole.find_first_not_of('0') == std::string::npos
                       ? whole.size()
                       : whole.find_first_not_of('0'));
    // With zeros alone, find_last_not_of returns npos, and npos + 1 wraps to 0, which erases them
    // all.
    places.erase(places.find_last_not_of('0') + 1);
    std::string n = whole + (places.empty() ? "" : "." + places);
    return n.empty() ? std::string() : (s[0] == '-' ? "-" + n : n);
  }
  return s;
}

}  // namespace

DocumentKey DocumentKey::of(store::Fields& source) {
  DocumentKey k;
  std::string* texts[3] = {&k.tipo, &k.numero, &k.ano};
  for (unsigned i = 0; i < 3; ++i) {
    const store::Value& v = source.Item(kKeyColumns[i]).Value();
    if (v.IsNull())
      k.nulls |= 1u << i;
    else
      *texts[i] = v.toText();
  }
  return k;
}

KeyColumnKinds keyColumnKinds(store::Fields& target) {
  KeyColumnKinds kinds{};
  for (unsigned i = 0; i < 3; ++i) kinds[i] = target.Item(kKeyColumns[i]).holdsText();
  return kinds;
}

KeyCodePages keyCodePages(store::Fields& target) {
  KeyCodePages pages{};
  for (unsigned i = 0; i < 3; ++i) pages[i] = target.Item(kKeyColumns[i]).holdsCodePageText();
  return pages;
}

std::vector<bool> codePageMarks(const KeyCodePages& pages, size_t keys) {
  std::vector<bool> marks;
  marks.reserve(keys * 3);
  // One run of three marks per key, matching the "?" order: two keys on pages {true, false, true}
  // give true, false, true, true, false, true.
  for (size_t k = 0; k < keys; ++k) marks.insert(marks.end(), pages.begin(), pages.end());
  return marks;
}

bool hasNonAscii(const DocumentKey& key) {
  return !store::isAscii(key.tipo) || !store::isAscii(key.numero) || !store::isAscii(key.ano);
}

std::string keyCondition(unsigned nulls) {
  std::string sql;
  for (unsigned i = 0; i < 3; ++i) {
    if (i) sql += " AND ";
    const std::string column = kKeyColumns[i];
    // Both forms hold exactly one "?", so the parameter count stays three whatever the mask. The
    // brackets keep the OR from taking in the neighbouring AND terms.
    sql += nulls & (1u << i) ? "(" + column + " = ? OR " + column + " IS NULL)" : column + " = ?";
  }
  return sql;
}

void appendKeyParameters(const DocumentKey& key, const KeyColumnKinds& kinds,
                         std::vector<store::Value>& out) {
  const std::string* texts[3] = {&key.tipo, &key.numero, &key.ano};
  for (unsigned i = 0; i < 3; ++i) {
    if (key.nulls & (1u << i))
      out.emplace_back(std::string(kinds[i] ? "" : "0"));
    else
      out.emplace_back(*texts[i]);
  }
}

bool plainKey(const DocumentKey& key) {
  // Works on bytes: every byte of a multi-byte UTF-8 character is above 0x7e, and a tab or other
  // control character makes the key unplain too.
  for (const std::string* text : {&key.tipo, &key.numero, &key.ano})
    for (unsigned char c : *text)
      if (c < 0x20 || c > 0x7e) return false;
  return true;
}

bool isKeyColumn(const std::string& name) {
  for (const char* column : kKeyColumns)
    if (store::equalsNoCase(name, column)) return true;
  return false;
}

store::Value keyColumnValue(const store::Value& source) {
  // Null must stay Null and text needs no conversion; other types take the same toText() form that
  // DocumentKey::of reads.
  if (source.IsNull() || std::holds_alternative<std::string>(source.data())) return source;
  return store::Value(source.toText());
}

std::tuple<std::string, std::string, std::string> looseKey(const DocumentKey& key) {
  return {loose(key.tipo), loose(key.numero), loose(key.ano)};
}

bool keyIndexed(const std::vector<std::vector<std::string>>& indexes) {
  for (const auto& columns : indexes) {
    if (columns.size() < 3) continue;
    bool all = true;
    for (const char* key : kKeyColumns) {
      bool leads = false;
      // Order within the first three does not matter: (Ano, Tipo, Numero, X) passes, while (Tipo,
      // X, Numero, Ano) fails because Ano comes fourth.
      for (size_t i = 0; i < 3; ++i) leads = leads || store::equalsNoCase(columns[i], key);
      all = all && leads;
    }
    if (all) return true;
  }
  return false;
}

std::string keyIndexStatement(const std::string& table) {
  return "CREATE INDEX IX_" + table + "_Documento ON " + table + " (" + kKeyColumns[0] + ", " +
         kKeyColumns[1] + ", " + kKeyColumns[2] + ")";
}

}  // namespace engine
