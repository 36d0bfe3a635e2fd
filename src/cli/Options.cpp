#include "Options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ExitStatus.h"

namespace cli {

void printUsage() {
  std::fputs(
      "uso: importa-tabelas inspect FICHEIRO\n"
      "     importa-tabelas import FICHEIRO --server S --login L --company CODIGO\n"
      "                     [--yes] [--on-duplicate ask|continue|stop] [--dry-run]\n"
      "                     [--password-stdin] [--lote N]\n"
      "\n"
      "  inspect            mostra a tabela MovCliente do ficheiro e o número de registos\n"
      "  import             importa as linhas que a empresa destino ainda não tem\n"
      "  --server S         servidor SQL Server (servidor, servidor,porto ou servidor\\instância)\n"
      "  --login L          utilizador do servidor\n"
      "  --company CODIGO   código da empresa (12 caracteres), nome da base de dados\n"
      "  --yes              responde Sim à confirmação\n"
      "  --on-duplicate     documentos já existentes: ask pergunta (Não sem terminal),\n"
      "                     continue responde Sim, stop responde Não (por omissão: ask)\n"
      "  --dry-run          faz todas as pesquisas mas não escreve nada\n"
      "  --password-stdin   lê a password da primeira linha da entrada padrão\n"
      "  --lote N           para ligações lentas: pesquisa N linhas de cada vez (1 a 700) e\n"
      "                     insere as novas em conjunto; o resultado é o mesmo\n"
      "\n"
      "A password vem de IMPORTA_PASSWORD, de --password-stdin, ou é pedida no terminal.\n"
      "\n"
      "Estado de saída: 0 importação concluída (inspect: tabela listada); 1 parada num\n"
      "documento já existente (inspect: nada listado); 2 recusada, não confirmada ou\n"
      "linha de comandos inválida; 3 terminada com erro.\n",
      stderr);
}

void printError(const std::string& what) {
  std::fprintf(stderr, "importa-tabelas: erro: %s\n", what.c_str());
}

int readOptions(int argc, char** argv, Options* o) {
  if (argc < 2) {
    printUsage();
    return kExitRefused;
  }
  std::string command = argv[1];
  if (command == "-h" || command == "--help") {
    printUsage();
    return kExitRefused;
  }
  if (command != "inspect" && command != "import") {
    printError("comando desconhecido: " + command + " (use inspect ou import)");
    return kExitRefused;
  }
  o->command = command;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* out, bool* given) {
      if (i + 1 >= argc) {
        printError("falta o valor de " + a);
        return false;
      }
      *out = argv[++i];
      if (given) *given = true;
      return true;
    };
    if (a == "-h" || a == "--help") {
      printUsage();
      return kExitRefused;
    } else if (command == "import" && a == "--server") {
      if (!value(&o->server, &o->serverGiven)) return kExitRefused;
    } else if (command == "import" && a == "--login") {
      if (!value(&o->login, &o->loginGiven)) return kExitRefused;
    } else if (command == "import" && a == "--company") {
      if (!value(&o->company, &o->companyGiven)) return kExitRefused;
    } else if (command == "import" && a == "--yes") {
      o->yes = true;
    } else if (command == "import" && a == "--dry-run") {
      o->dryRun = true;
    } else if (command == "import" && a == "--password-stdin") {
      o->passwordStdin = true;
    } else if (command == "import" && a == "--on-duplicate") {
      std::string v;
      if (!value(&v, nullptr)) return kExitRefused;
      if (v == "ask") o->onDuplicate = OnDuplicate::Ask;
      else if (v == "continue") o->onDuplicate = OnDuplicate::Continue;
      else if (v == "stop") o->onDuplicate = OnDuplicate::Stop;
      else {
        printError("--on-duplicate aceita ask, continue ou stop, não \"" + v + "\"");
        return kExitRefused;
      }
    } else if (command == "import" && a == "--lote") {
      std::string v;
      if (!value(&v, nullptr)) return kExitRefused;
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || n < 1 || n > 700) {
        printError("--lote precisa de um número de linhas de 1 a 700; por exemplo --lote 500");
        return kExitRefused;
      }
      o->batch = static_cast<int>(n);
    } else if (command == "import" && a == "--password") {
      printError("a password não se passa na linha de comandos (ficaria visível na lista de "
                 "processos); use IMPORTA_PASSWORD ou --password-stdin");
      return kExitRefused;
    } else if (!a.empty() && a[0] == '-') {
      printError("opção desconhecida: " + a);
      return kExitRefused;
    } else if (o->file.empty()) {
      o->file = a;
    } else {
      printError("argumento a mais: " + a);
      return kExitRefused;
    }
  }
  if (o->file.empty()) {
    printError("falta o ficheiro Access");
    return kExitRefused;
  }
  return -1;
}

}  // namespace cli
