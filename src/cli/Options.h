#pragma once

#include <string>

namespace cli {

enum class OnDuplicate { Ask, Continue, Stop };

struct Options {
  std::string command;  // "inspect" or "import"
  std::string file;
  std::string server, login, company;
  bool serverGiven = false, loginGiven = false, companyGiven = false;
  bool yes = false;
  OnDuplicate onDuplicate = OnDuplicate::Ask;
  bool dryRun = false;
  bool passwordStdin = false;
  int batch = 0;  // --lote N
};

/// Parses the arguments; returns an exit code, or -1 when the program should go on.
int readOptions(int argc, char** argv, Options* options);

/// The usage text, printed to standard error.
void printUsage();

/// One line on standard error: "importa-tabelas: erro: <what>".
void printError(const std::string& what);

}  // namespace cli
