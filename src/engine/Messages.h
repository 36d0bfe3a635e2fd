// The texts the import shows the operator, named once for the engine and both front ends.
#pragma once

#include <string>

namespace engine {

/// The folder shows no Access file.
inline constexpr const char* kNoAccessFilesText = "Não foram encontrados ficheiros de Access!";
/// No file of the list is selected.
inline constexpr const char* kNoFileSelectedText = "Não Seleccionou o ficheiro de Access!";
/// The selected file lists no table.
inline constexpr const char* kNoTablesText = "Não existem Tabelas no Ficheiro seleccionado!";
/// The company code is not 12 characters long.
inline constexpr const char* kNoCompanyCodeText = "Não definiu o código da empresa!";
/// The one question asked before any row.
inline constexpr const char* kConfirmImportText = "Confirma a Importação?";
/// Shown once every table has been copied.
inline constexpr const char* kImportFinishedText = "Fim do processo de Importação";

/// The question asked at a row whose key the target already holds.
inline std::string duplicatePrompt(const std::string& tipo, const std::string& numero,
                                   const std::string& ano) {
  return "Documento Já Existente !\r\n" + tipo + " / " + numero + " / " + ano +
         "\r\n\r\nDeseja continuar?";
}

/// The text the error report shows: the number in decimal, a lone CR, the description.
inline std::string errorReport(int number, const std::string& description) {
  return std::to_string(number) + "\r" + description;
}

/// A prompt with its line breaks (CR LF, or a lone CR) as LF, the way a screen shows them.
inline std::string withNewlines(const std::string& prompt) {
  std::string out;
  out.reserve(prompt.size());
  for (size_t i = 0; i < prompt.size(); ++i) {
    if (prompt[i] == '\r') {
      out += '\n';
      if (i + 1 < prompt.size() && prompt[i + 1] == '\n') ++i;
    } else {
      out += prompt[i];
    }
  }
  return out;
}

}  // namespace engine
