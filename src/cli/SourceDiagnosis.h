// Why a file named on the command line yields no table to import.
#pragma once

#include <string>

namespace cli {

/// Texts of the reasons this front end finds for itself.
inline constexpr const char* kNotAccess = "não é um ficheiro de Access";
inline constexpr const char* kNoTable = "a tabela MovCliente não existe";
inline constexpr const char* kEmptyTable = "a tabela MovCliente está vazia";

/// Opens the file as the inspection does and says why it lists nothing: one of the texts
/// above or the reader's own error. Empty when the table is there with rows after all.
std::string whyNoTable(const std::string& folder, const std::string& fileName);

}  // namespace cli
