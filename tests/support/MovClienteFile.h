#pragma once

// The MovCliente table most tests write, as the writer's JSON.

#include <string>

namespace support {

/// A MovCliente table with its usual columns, in this order: NumRegisto (long
/// autonumber), Tipo (text), Numero (long), Ano (integer), Cliente (text 60), Nota (memo),
/// Valor (currency), Hash_Vamor (text). Cliente, Nota and Valor only when asked for.
struct MovClienteFile {
  bool numRegisto = true;
  int tipoLength = 10;
  bool cliente = false;
  bool nota = false;
  bool valor = false;
  int hashVamorLength = 100;
  std::string rows = "";         // "[...], [...]", a cell per column
  long long generateCount = 0;   // rows appended after those, each made from generateRow
  std::string generateRow = "";  // "[...]", where "{i}" in a string becomes the row's number

  /// The table's JSON object, for a file with other tables beside it.
  std::string table() const;
  /// The JSON of a file holding only this table.
  std::string json() const;
};

}  // namespace support
