#pragma once

// The tests' own writer of Access files, and the JSON description it reads.

#include <cstdint>
#include <string>
#include <vector>

namespace support {

/// Column types the writer knows; the JSON names are in parentheses.
enum class ColumnType {
  Byte,      // byte
  Integer,   // integer (16-bit)
  Long,      // long (32-bit)
  Single,    // single
  Double,    // double
  Currency,  // currency, a decimal string
  DateTime,  // datetime, "YYYY-MM-DD HH:MM:SS"
  Boolean,   // boolean
  Text,      // text, length up to 255
  Memo,      // memo
  Decimal,   // decimal, a decimal string; "precision" (1 to 28) and "scale" (0 to precision)
  Binary,    // only for the system catalog
  Ole,       // only for the system catalog
};

/// One cell of a row as JSON gave it: Null, a boolean, a number (its JSON text) or a string.
struct Cell {
  enum class Kind { Null, Bool, Number, String };
  Kind kind = Kind::Null;
  bool flag = false;
  std::string text;

  static Cell null() { return {}; }
  static Cell boolean(bool b) { return {Kind::Bool, b, {}}; }
  static Cell number(std::string t) { return {Kind::Number, false, std::move(t)}; }
  static Cell string(std::string t) { return {Kind::String, false, std::move(t)}; }
};

struct ColumnSpec {
  std::string name;
  ColumnType type = ColumnType::Long;
  int length = 0;      // characters, text only
  int precision = 18;  // decimal only
  int scale = 0;       // decimal only
  bool autonumber = false;
  int codePage = 0;         // jet3 text only: the code page the column declares (default 1252)
  bool compressed = false;  // jet4 text only: values kept in the compressed form where they can be
};

struct TableSpec {
  std::string name;
  std::vector<ColumnSpec> columns;
  std::vector<std::vector<Cell>> rows;
  long long generateCount = 0;  // rows appended from the template
  std::vector<std::vector<Cell>>
      generateTemplates;  // taken in turn; "{i}" in a string becomes the row number
};

struct DatabaseSpec {
  std::vector<TableSpec> tables;
  bool jet3 = false;  // "format": "jet3" writes an Access 97 file with 2 KB pages
};

/// Parses the writer's JSON input; false with *err filled on a malformed spec.
bool parseSpec(const std::string& json, DatabaseSpec* out, std::string* err);

/// Writes a Jet 4 (.mdb) file, or a Jet 3 one for "format": "jet3"; false with *err filled when a
/// value does not fit its column.
bool writeMdb(const DatabaseSpec& spec, const std::string& path, std::string* err);

/// Writes the .mdb a JSON text describes.
bool makeMdbFromJson(const std::string& json, const std::string& mdbPath, std::string* err);

/// Reads a JSON file and writes the .mdb it describes.
bool makeMdbFromJsonFile(const std::string& jsonPath, const std::string& mdbPath, std::string* err);

}  // namespace support
