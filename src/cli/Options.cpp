// Parsing the command line, and the usage text it prints.
#include "Options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ExitStatus.h"
#include "engine/BatchedTransfer.h"

#ifndef IMPORTA_VERSION
// Used when the build passes no IMPORTA_VERSION; it has to be a string literal, since printVersion
// hands it to %s.
#define IMPORTA_VERSION "0"
#endif

namespace cli {

namespace {

// The '@' in the --lote entry is a placeholder that usageText fills with the batch limit. Keep it
// the first '@' in the text, because only the first one found is replaced.
const char kUsageTemplate[] =
    "uso: importa-tabelas inspect FICHEIRO...\n"
    "     importa-tabelas import FICHEIRO... -S SERVIDOR -U UTILIZADOR -d CODIGO [opções]\n"
    "     importa-tabelas --help | --version\n"
    "\n"
    "  inspect                  mostra a tabela MovCliente de cada ficheiro e o número de\n"
    "                           registos (o nome dado é aceite seja qual for a extensão)\n"
    "  import                   importa as linhas que a empresa destino ainda não tem; com\n"
    "                           vários ficheiros, pára no primeiro que não termine\n"
    "  -S, --server=S           servidor SQL Server: servidor, servidor,porto,\n"
    "                           servidor\\instância, tcp:servidor[,porto], (local), . ou uma\n"
    "                           entrada do freetds.conf (ou IMPORTA_SERVER)\n"
    "  -U, --login=L            utilizador do servidor (ou IMPORTA_LOGIN)\n"
    "  -d, --company=CODIGO     código da empresa (12 caracteres), nome da base de dados\n"
    "                           (ou IMPORTA_COMPANY)\n"
    "  -y, --yes                responde Sim à confirmação\n"
    "      --on-duplicate=R     documentos já existentes: ask pergunta (Não sem terminal),\n"
    "                           continue responde Sim, stop responde Não (por omissão: ask)\n"
    "  -n, --dry-run            faz todas as pesquisas mas não escreve nada\n"
    "  -q, --quiet              mostra só os erros e o resumo\n"
    "      --log=FICHEIRO       escreve em CSV a chave de cada linha lida e o que lhe\n"
    "                           aconteceu (inserido, inserido (linha a linha), existente,\n"
    "                           parado, erro)\n"
    "      --password-stdin     lê a password da primeira linha da entrada padrão\n"
    "      --lote=N             para ligações lentas: pesquisa N linhas de cada vez (1 a @)\n"
    "                           e insere as novas em conjunto; o resultado é o mesmo\n"
    "  -h, --help               mostra este texto\n"
    "  -V, --version            mostra a versão\n"
    "\n"
    "A password vem de --password-stdin, senão de IMPORTA_PASSWORD, senão é pedida no\n"
    "terminal; nunca de um argumento.\n"
    "\n"
    "Estado de saída:\n"
    "  0    importação concluída (inspect: tabela listada)\n"
    "  1    parada num documento já existente (inspect: nada listado)\n"
    "  2    recusada, não confirmada ou linha de comandos inválida\n"
    "  3    terminada com erro\n"
    "  130  interrompida por Ctrl-C (SIGINT), depois da linha em curso\n"
    "  143  terminada por SIGTERM, depois da linha em curso\n";

// The batch limit comes from the engine, so the text cannot drift from what it allows.
const std::string kMaxBatchText = std::to_string(engine::BatchedTransfer::kMaxBatch);

std::string usageText() {
  std::string text = kUsageTemplate;
  // With no '@' in the template, find gives npos and replace throws std::out_of_range.
  text.replace(text.find('@'), 1, kMaxBatchText);
  return text;
}

// Long-only options start at 256, above any character code, so the switch in readOptions cannot
// confuse them with a short option's letter.
enum LongOnly { kOnDuplicate = 256, kPasswordStdin, kLote, kLog, kPassword };

// "password" is listed only to be refused: its value is optional so that both --password and
// --password=X reach that refusal instead of a missing-value error. The zero entry ends the table
// for getopt_long.
const option kOptions[] = {{"server", required_argument, nullptr, 'S'},
                           {"login", required_argument, nullptr, 'U'},
                           {"company", required_argument, nullptr, 'd'},
                           {"yes", no_argument, nullptr, 'y'},
                           {"dry-run", no_argument, nullptr, 'n'},
                           {"quiet", no_argument, nullptr, 'q'},
                           {"help", no_argument, nullptr, 'h'},
                           {"version", no_argument, nullptr, 'V'},
                           {"on-duplicate", required_argument, nullptr, kOnDuplicate},
                           {"password-stdin", no_argument, nullptr, kPasswordStdin},
                           {"lote", required_argument, nullptr, kLote},
                           {"log", required_argument, nullptr, kLog},
                           {"password", optional_argument, nullptr, kPassword},
                           {nullptr, 0, nullptr, 0}};

// Leading ':' makes a missing value ':' rather than '?'; '+' is not used, so options may
// follow the files.
const char kShort[] = ":S:U:d:ynqhV";

// The error and where to read more: the whole text would push the error off a small screen.
int usageError(const std::string& what) {
  // Returns the exit code as well as printing, so that readOptions can leave with a single return
  // statement.
  printError(what);
  std::fputs("Para ver as opções: importa-tabelas --help\n", stderr);
  return kExitRefused;
}

int printUsage() {
  std::fputs(usageText().c_str(), stdout);
  return kExitCompleted;
}

int printVersion() {
  std::printf("importa-tabelas %s\n", IMPORTA_VERSION);
  return kExitCompleted;
}

// The option as typed, for messages: getopt leaves it just before optind.
std::string typed(char** argv, int c) {
  std::string a = argv[optind - 1] ? argv[optind - 1] : "";
  // Drops the value of a long option: "--server=X" gives "--server". Without '=', find returns
  // npos and substr keeps the whole word.
  if (a.rfind("--", 0) == 0) return a.substr(0, a.find('='));
  return std::string("-") + static_cast<char>(c);
}

// Fills only an empty value and leaves it empty when the variable is not set.
void fromEnvironment(const char* name, std::string* value) {
  if (!value->empty()) return;
  if (const char* v = std::getenv(name)) *value = v;
}

}  // namespace

void printError(const std::string& what) {
  std::fprintf(stderr, "importa-tabelas: erro: %s\n", what.c_str());
}

// Checks the command word by hand, then lets getopt_long take the options and collects what is
// left as files. Any result but kContinue is an exit code whose text is already printed, and *o
// may then be only partly filled.
int readOptions(int argc, char** argv, Options* o) {
  if (argc < 2) return usageError("falta o comando (inspect ou import)");
  const std::string command = argv[1];
  // Needed besides the 'h' and 'V' cases below: getopt treats this first word as the program name
  // and would never report it.
  if (command == "-h" || command == "--help") return printUsage();
  if (command == "-V" || command == "--version") return printVersion();
  // The command must come first: "-q inspect F" is refused as the unknown command "-q".
  if (command != "inspect" && command != "import")
    return usageError("comando desconhecido: " + command + " (use inspect ou import)");
  o->command = command;
  const bool import = command == "import";
  // An empty string cannot tell "not given" from "given empty", so each option that has an
  // environment fallback records that it was typed.
  bool serverGiven = false, loginGiven = false, companyGiven = false;

  // getopt reads from argv[1], the command standing as the program name.
  int n = argc - 1;
  char** args = argv + 1;
  optind = 1;
  // Silences getopt's own messages, leaving usageError to print the only one.
  opterr = 0;
  int c;
  // GNU getopt_long moves the files behind the options as it goes: "import a.mdb -y b.mdb" ends as
  // "import -y a.mdb b.mdb" with optind at 2.
  while ((c = getopt_long(n, args, kShort, kOptions, nullptr)) != -1) {
    if (c == '?') {
      std::string a = args[optind - 1] ? args[optind - 1] : "";
      // For an unknown letter optopt holds it, so "-yx" is reported as "-x" rather than as the
      // whole group. An unknown long option leaves optopt at 0 and is named as typed.
      if (optopt && a.rfind("--", 0) != 0) a = std::string("-") + static_cast<char>(optopt);
      // Cutting at '=' also keeps the value of a mistyped option out of the message.
      return usageError("opção desconhecida: " + a.substr(0, a.find('=')));
    }
    if (c == ':') {
      std::string a = args[optind - 1] ? args[optind - 1] : "";
      if (a.rfind("--", 0) != 0) a = std::string("-") + static_cast<char>(optopt);
      return usageError("falta o valor de " + a);
    }
    // Help and version end the parse at once: an error before them is still reported, while
    // anything after them is not looked at.
    if (c == 'h') return printUsage();
    if (c == 'V') return printVersion();
    // Tested before the import-only check, so inspect gives the same explanation.
    if (c == kPassword)
      return usageError(
          "a password não se passa na linha de comandos (ficaria visível na lista "
          "de processos); use IMPORTA_PASSWORD ou --password-stdin");
    // Handled ahead of the import-only check because inspect accepts it too.
    if (c == 'q') {
      o->quiet = true;
      continue;
    }
    // Every option handled below belongs to import; "inspect -y F" stops here.
    if (!import) return usageError(typed(args, c) + " só serve para import");
    switch (c) {
      case 'S':
        // When an option is repeated, the last value replaces the earlier ones.
        o->server = optarg;
        serverGiven = true;
        break;
      case 'U':
        o->login = optarg;
        loginGiven = true;
        break;
      case 'd':
        o->company = optarg;
        companyGiven = true;
        break;
      case 'y':
        o->yes = true;
        break;
      case 'n':
        o->dryRun = true;
        break;
      case kPasswordStdin:
        o->passwordStdin = true;
        break;
      case kLog:
        o->logPath = optarg;
        // An empty logPath means no log, so "--log=" is refused rather than running without one.
        if (o->logPath.empty()) return usageError("--log precisa do nome de um ficheiro");
        break;
      case kOnDuplicate: {
        std::string v = optarg;
        if (v == "ask")
          o->onDuplicate = OnDuplicate::Ask;
        else if (v == "continue")
          o->onDuplicate = OnDuplicate::Continue;
        else if (v == "stop")
          o->onDuplicate = OnDuplicate::Stop;
        else
          return usageError("--on-duplicate aceita ask, continue ou stop, não \"" + v + "\"");
        break;
      }
      case kLote: {
        std::string v = optarg;
        char* end = nullptr;
        long rows = std::strtol(v.c_str(), &end, 10);
        // *end catches trailing text: "500x" stops at 'x' and is refused. Text without digits
        // gives 0 and fails the lower bound; a number too big for long comes back clamped and is
        // left to the range test.
        if (v.empty() || *end || rows < 1 || rows > engine::BatchedTransfer::kMaxBatch)
          return usageError("--lote precisa de um número de linhas de 1 a " + kMaxBatchText +
                            "; por exemplo --lote 500");
        // A given batch is at least 1, so the default 0 still means that --lote was not used.
        o->batch = static_cast<int>(rows);
        break;
      }
    }
  }
  // From optind on only file names remain, in the order typed.
  for (int i = optind; i < n; ++i) o->files.push_back(args[i]);
  if (o->files.empty()) return usageError("falta o ficheiro Access");
  // An option typed on the line wins, even an empty one.
  if (!serverGiven) fromEnvironment("IMPORTA_SERVER", &o->server);
  if (!loginGiven) fromEnvironment("IMPORTA_LOGIN", &o->login);
  if (!companyGiven) fromEnvironment("IMPORTA_COMPANY", &o->company);
  // Server, login and company may still be empty here; only the command and the files are
  // required.
  return kContinue;
}

}  // namespace cli
