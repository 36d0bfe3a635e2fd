// The JSON text of the usual MovCliente table.
#include "MovClienteFile.h"

namespace support {

namespace {

// Name and type are pasted in without escaping, so they must not contain quotes or backslashes.
std::string column(const std::string& name, const std::string& type) {
  return R"({"name": ")" + name + R"(", "type": ")" + type + R"("})";
}

std::string text(const std::string& name, int length) {
  return R"({"name": ")" + name + R"(", "type": "text", "length": )" + std::to_string(length) + "}";
}

}  // namespace

// Each cell list in rows must match the columns switched on here. With the defaults that is five:
// NumRegisto, Tipo, Numero, Ano, Hash_Vamor.
std::string MovClienteFile::table() const {
  std::string columns;
  // The comma depends on what is already there, so any optional column can be left out.
  auto add = [&](const std::string& c) { columns += (columns.empty() ? "" : ", ") + c; };
  if (numRegisto) add(R"({"name": "NumRegisto", "type": "long", "autonumber": true})");
  add(text("Tipo", tipoLength));
  add(column("Numero", "long"));
  add(column("Ano", "integer"));
  if (cliente) add(text("Cliente", 60));
  if (nota) add(column("Nota", "memo"));
  if (valor) add(column("Valor", "currency"));
  if (hashVamorLength > 0) add(text("Hash_Vamor", hashVamorLength));
  std::string t =
      R"({"name": "MovCliente", "columns": [)" + columns + R"(], "rows": [)" + rows + "]";
  // generateRow is pasted in as a JSON array, so it must be set whenever the count is positive.
  if (generateCount > 0)
    t += R"(, "generate": {"count": )" + std::to_string(generateCount) + R"(, "row": )" +
         generateRow + "}";
  return t + "}";
}

std::string MovClienteFile::json() const { return R"({"tables": [)" + table() + "]}"; }

}  // namespace support
