// The window's text boxes, messages and prompts, played on a terminal.
#include "TerminalForm.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "StopSignals.h"
#include "Terminal.h"
#include "engine/DocumentKey.h"
#include "engine/Messages.h"
#include "store/Connection.h"

namespace cli {

using engine::TextBox;

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

using terminal::readLine;

void writeAll(int fd, const std::string& s) { terminal::write(fd, s); }

}  // namespace

TerminalForm::TerminalForm(const Options& options, Session& session, std::string folder,
                           std::vector<std::string> files, std::string selected)
    : options_(options),
      session_(session),
      folder_(std::move(folder)),
      files_(std::move(files)),
      selected_(std::move(selected)) {
  tty_ = terminal::open();
  stderrIsTerminal_ = terminal::stderrIsTerminal();
}

TerminalForm::~TerminalForm() { terminal::close(tty_); }

std::string TerminalForm::text(TextBox box) {
  switch (box) {
    case TextBox::Server:
      return options_.server;
    case TextBox::Login:
      return options_.login;
    case TextBox::Codigo:
      return options_.company;
    case TextBox::Password:
      if (!session_.password) session_.password = readPassword();
      return *session_.password;
  }
  return {};
}

std::string TerminalForm::readPassword() {
  // The option asked for on this command line wins over a variable left in the environment,
  // which may well be exported empty.
  std::string line;
  if (options_.passwordStdin) {
    readLine(0, &line);
    return line;
  }
  if (const char* p = std::getenv("IMPORTA_PASSWORD")) return p;
  if (tty_ < 0) return {};
  auto asked = std::chrono::steady_clock::now();
  std::fflush(stderr);
  writeAll(tty_, "Password: ");
  {
    // Restored here whatever ended the read; the shell need not do it for us.
    terminal::EchoOff quiet(tty_);
    readLine(tty_, &line);
  }
  writeAll(tty_, "\n");
  waited_ += std::chrono::steady_clock::now() - asked;
  if (int sig = StopSignals::received()) {
    std::fprintf(stderr, "importa-tabelas: %s\n", kInterruptedBeforeConnectingText);
    std::fflush(nullptr);
    std::_Exit(128 + sig);
  }
  return line;
}

bool TerminalForm::passwordAvailable() const {
  return session_.password || options_.passwordStdin || std::getenv("IMPORTA_PASSWORD") ||
         tty_ >= 0;
}

void TerminalForm::setFocus(TextBox box) {
  // After a message the focus move needs no words of its own; a silent refusal does.
  if (messagesShown_ > 0) return;
  switch (box) {
    case TextBox::Server:
      printError("indique o servidor (--server)");
      break;
    case TextBox::Login:
      printError("indique o utilizador (--login)");
      break;
    case TextBox::Codigo:
      printError("indique o código da empresa (--company)");
      break;
    case TextBox::Password:
      break;
  }
}

bool TerminalForm::askTerminal(const std::string& question) {
  if (tty_ < 0 || StopSignals::received()) return false;
  std::fflush(stderr);
  auto asked = std::chrono::steady_clock::now();
  std::string q = question + " (S/N) ";
  bool yes = false;
  for (;;) {
    writeAll(tty_, q);
    std::string answer;
    if (!readLine(tty_, &answer)) {
      // The answer's line is left open, with the terminal's "^C" on it.
      if (StopSignals::received()) {
        interruptedAtPrompt_ = true;
        writeAll(tty_, "\n");
      }
      break;
    }
    if (answer == "S" || answer == "s") {
      yes = true;
      break;
    }
    if (answer == "N" || answer == "n") break;
  }
  waited_ += std::chrono::steady_clock::now() - asked;
  return yes;
}

int TerminalForm::messageBox(const std::string& prompt, int style) {
  endProgress();
  ++messagesShown_;
  // A duplicate that the options answer never shows its prompt: not rewritten for every row.
  if (style == engine::kYesNo && duplicate_)
    return answerDuplicate(prompt) ? engine::kYes : engine::kNo;
  std::string text = engine::withNewlines(prompt);
  if (style != engine::kYesNo) {
    if (style == engine::kInformation && options_.quiet) return 1;
    FILE* out = style == engine::kInformation ? stdout : stderr;
    std::fprintf(out, "%s\n", text.c_str());
    return 1;
  }
  // The only other question is the confirmation, before any row and before connecting: the
  // last moment to refuse an import that could only fail at the login.
  if (!passwordAvailable()) {
    printError("sem terminal para pedir a password: use --password-stdin ou IMPORTA_PASSWORD");
    return engine::kNo;
  }
  bool yes;
  if (options_.yes) {
    yes = true;
  } else {
    yes = askTerminal(text);
    if (tty_ >= 0) return yes ? engine::kYes : engine::kNo;
  }
  if (!options_.quiet || !yes) std::fprintf(stderr, "%s %s\n", text.c_str(), yes ? "S" : "N");
  if (!yes)
    std::fputs("importa-tabelas: sem terminal para responder; --yes confirma a importação\n",
               stderr);
  return yes ? engine::kYes : engine::kNo;
}

bool TerminalForm::answerDuplicate(const std::string& prompt) {
  Key key = std::move(*duplicate_);
  duplicate_.reset();
  bool yes;
  if (options_.onDuplicate != OnDuplicate::Ask || tty_ < 0) {
    yes = options_.onDuplicate == OnDuplicate::Continue;
    if (!options_.quiet)
      std::fprintf(stderr, "existente: %s / %s / %s%s\n", key.tipo.c_str(), key.numero.c_str(),
                   key.ano.c_str(), yes ? "" : " (parada)");
  } else {
    yes = askTerminal(engine::withNewlines(prompt));
  }
  requireLogged(session_.log.row(selected_, key.tipo, key.numero, key.ano,
                                 yes ? RunLog::kExisting : RunLog::kStopped),
                session_.log);
  return yes;
}

void TerminalForm::requireLogged(bool written, const RunLog& log) {
  if (!written) throw std::runtime_error(log.failure());
}

void TerminalForm::rowWriting(const std::string& tipo, const std::string& numero,
                              const std::string& ano) {
  // No line, no insert: a row the log cannot name is never written.
  requireLogged(session_.log.pending(selected_, tipo, numero, ano), session_.log);
}

void TerminalForm::rowSettled(const std::string& tipo, const std::string& numero,
                              const std::string& ano, engine::RowFate fate) {
  switch (fate) {
    case engine::RowFate::Inserted:
    case engine::RowFate::InsertedAlone: {
      const char* result = options_.dryRun                          ? RunLog::kWouldInsert
                           : fate == engine::RowFate::InsertedAlone ? RunLog::kInsertedAlone
                                                                    : RunLog::kInserted;
      requireLogged(session_.log.row(selected_, tipo, numero, ano, result), session_.log);
      break;
    }
    case engine::RowFate::Existing:
      // Logged once the operator has answered: existing, or where the run stopped.
      duplicate_ = Key{tipo, numero, ano};
      break;
    case engine::RowFate::Failed:
      // Told while the row's own error propagates, which stays the one reported.
      session_.log.row(selected_, tipo, numero, ano, RunLog::kFailed);
      break;
  }
}

bool TerminalForm::waitsForOperator() {
  return duplicate_ && options_.onDuplicate == OnDuplicate::Ask && tty_ >= 0;
}

void TerminalForm::statementsShrunk(size_t rows) {
  endProgress();
  std::fprintf(stderr,
               "importa-tabelas: aviso: a ligação é lenta; cada instrução leva agora %zu "
               "linhas\n",
               rows);
}

bool TerminalForm::stopRequested() { return StopSignals::received() != 0; }

void TerminalForm::waitingForOtherImport() {
  if (options_.quiet) return;
  std::fprintf(stderr,
               "importa-tabelas: está a decorrer outra importação para esta empresa; à espera "
               "até %d s (Ctrl-C desiste)\n",
               store::kImportLockWaitSeconds);
}

void TerminalForm::keyNotIndexed(const std::string& table) {
  if (options_.quiet) return;
  std::fprintf(stderr,
               "importa-tabelas: aviso: a tabela %s do destino não tem índice em (%s, %s, %s) e "
               "cada pesquisa lê a tabela inteira; quem administra a base pode criá-lo com: %s\n",
               table.c_str(), engine::kKeyColumnNames[0], engine::kKeyColumnNames[1],
               engine::kKeyColumnNames[2], engine::keyIndexStatement(table).c_str());
}

void TerminalForm::rowDone(const engine::TransferStats& stats) {
  auto now = std::chrono::steady_clock::now();
  if (!started_) {
    started_ = now;
    // Drawn at the first row, so that even a short run shows where it is.
    lastDrawn_ = now - kRedrawEvery;
    waitedBeforeRows_ = waited_;
    for (auto& i : items_) total_ += std::atoll(i.sub2.c_str());
  }
  if (!stderrIsTerminal_ || options_.quiet || now - lastDrawn_ < kRedrawEvery) return;
  lastDrawn_ = now;
  double seconds =
      std::chrono::duration<double>(now - *started_ - (waited_ - waitedBeforeRows_)).count();
  double rate = seconds > 0 ? stats.read / seconds : 0;
  std::fprintf(stderr, "\r%lld de %lld linhas (%.0f linhas/s)\033[K", stats.read, total_, rate);
  std::fflush(stderr);
  progressShown_ = true;
}

void TerminalForm::endProgress() {
  if (!progressShown_) return;
  // Flushed at once: a line on standard output may follow.
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  progressShown_ = false;
}

void TerminalForm::eraseEcho() {
  // Every line this program writes ends in a newline, so the echo stands at a line's start.
  if (progressShown_) {
    endProgress();
  } else if (stderrIsTerminal_) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  } else if (terminal::stdoutIsTerminal()) {
    std::fputs("\r\033[K", stdout);
    std::fflush(stdout);
  }
}

}  // namespace cli
