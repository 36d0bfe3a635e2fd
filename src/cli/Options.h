// The command line's options and their one parse function.
#pragma once

#include <string>
#include <vector>

namespace cli {

enum class OnDuplicate { Ask, Continue, Stop };

struct Options {
  std::string command;             // "inspect" or "import"
  std::vector<std::string> files;  // in the order given
  std::string server, login, company;
  bool yes = false;
  OnDuplicate onDuplicate = OnDuplicate::Ask;
  bool dryRun = false;
  bool passwordStdin = false;
  bool quiet = false;
  std::string logPath;  // --log FILE; empty for none
  int batch = 0;        // --lote N
};

/// Parses the arguments, taking server, login and company from IMPORTA_SERVER, IMPORTA_LOGIN
/// and IMPORTA_COMPANY when no option gives them; returns an exit code, or kContinue.
int readOptions(int argc, char** argv, Options* options);

/// One line on standard error: "importa-tabelas: erro: <what>".
void printError(const std::string& what);

}  // namespace cli
