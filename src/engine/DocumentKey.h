#pragma once

// The document key (Tipo, Numero, Ano) of a source row, and how the target is asked for it.

#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "store/Value.h"

namespace store {
class Fields;
}

namespace engine {

/// The three key texts of a row (a Null part is ''), and which parts were Null.
struct DocumentKey {
  std::string tipo, numero, ano;
  unsigned nulls = 0;  // bit 0 Tipo, bit 1 Numero, bit 2 Ano

  /// Reads the key of the source's current row. \throws store::Error without a key column
  static DocumentKey of(store::Fields& source);
  std::tuple<std::string, std::string, std::string> texts() const { return {tipo, numero, ano}; }
};

/// Whether each key column of the target holds text, in key order.
using KeyColumnKinds = std::array<bool, 3>;

/// Whether each key column of the target keeps text in the server's code page, in key order.
using KeyCodePages = std::array<bool, 3>;

/// The key columns, as every lookup names them.
inline constexpr const char* kKeyColumnNames[3] = {"Tipo", "Numero", "Ano"};

/// Whether one of these indexes (each its column names in key order) lets the server seek a
/// document key: its three leading columns are the key columns, in any order.
bool keyIndexed(const std::vector<std::vector<std::string>>& indexes);

/// The statement that would create such an index on that table.
std::string keyIndexStatement(const std::string& table);

/// Reads the kinds from the target's fields. \throws store::Error without a key column
KeyColumnKinds keyColumnKinds(store::Fields& target);

/// Reads the code pages from the target's fields. \throws store::Error without a key column
KeyCodePages keyCodePages(store::Fields& target);

/// The marks for Command::codePageParameters of a lookup by that many keys, in key order.
std::vector<bool> codePageMarks(const KeyCodePages& pages, size_t keys);

/// Whether a part of the key holds anything outside ASCII, which a server may convert.
bool hasNonAscii(const DocumentKey& key);

/**
 * The lookup's condition for a key whose parts in `nulls` are Null, three "?" in key order.
 *
 * A Null part matches a Null in the target as well as what its key text matches: a later run
 * finds the rows an earlier run wrote with that Null.
 */
std::string keyCondition(unsigned nulls);

/**
 * Appends the three parameters of keyCondition(). A Null part compares as '' on a text column
 * and as 0 on any other, the value SQL Server reads '' as; PostgreSQL refuses '' for a number.
 */
void appendKeyParameters(const DocumentKey& key, const KeyColumnKinds& kinds,
                         std::vector<store::Value>& out);

/// Whether every part holds only ASCII letters, digits, punctuation and spaces, which any
/// collation compares as looseKey() does at most; other text (Š and š, ß and ss, é and e) some
/// collation may find equal to another key's in ways only the server knows.
bool plainKey(const DocumentKey& key);

/// Whether a target column is one of the key columns, matched as Fields::Item matches names.
bool isKeyColumn(const std::string& name);

/**
 * What a key column that holds text is written with: the key text the lookup compares with,
 * so that a later run finds the row. A server would write 5.0000 for a Currency 5 that the
 * lookup asks for as 5.
 */
store::Value keyColumnValue(const store::Value& source);

/// The key as a server may compare it: case folded, outer spaces dropped, Null, '' and 0 alike.
std::tuple<std::string, std::string, std::string> looseKey(const DocumentKey& key);

}  // namespace engine
