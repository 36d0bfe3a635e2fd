#include "TerminalForm.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace cli {

using engine::TextBox;

namespace {

// The window shows CR LF and a lone CR as line breaks; so does the terminal.
std::string asLines(const std::string& prompt) {
  std::string out;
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

bool readLine(int fd, std::string* line) {
  line->clear();
  char c;
  bool any = false;
  while (::read(fd, &c, 1) == 1) {
    any = true;
    if (c == '\n') break;
    *line += c;
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return any;
}

}  // namespace

TerminalForm::TerminalForm(const Options& options, std::string folder,
                           std::vector<std::string> files, std::string selected)
    : options_(options), folder_(std::move(folder)), files_(std::move(files)),
      selected_(std::move(selected)) {
  tty_ = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  stderrIsTerminal_ = ::isatty(2);
}

TerminalForm::~TerminalForm() {
  if (tty_ >= 0) ::close(tty_);
}

std::string TerminalForm::text(TextBox box) {
  switch (box) {
    case TextBox::Server: return options_.server;
    case TextBox::Login: return options_.login;
    case TextBox::Codigo: return options_.company;
    case TextBox::Password:
      if (!password_) password_ = readPassword();
      return *password_;
  }
  return {};
}

std::string TerminalForm::readPassword() {
  if (const char* p = std::getenv("IMPORTA_PASSWORD")) return p;
  std::string line;
  if (options_.passwordStdin) {
    readLine(0, &line);
    return line;
  }
  if (tty_ < 0) return {};
  const char prompt[] = "Password: ";
  (void)!::write(tty_, prompt, sizeof prompt - 1);
  termios saved{}, quiet{};
  bool restore = ::tcgetattr(tty_, &saved) == 0;
  if (restore) {
    quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(tty_, TCSAFLUSH, &quiet);
  }
  readLine(tty_, &line);
  if (restore) ::tcsetattr(tty_, TCSAFLUSH, &saved);
  (void)!::write(tty_, "\n", 1);
  return line;
}

void TerminalForm::setFocus(TextBox box) {
  // After a message the focus move needs no words of its own; a silent refusal does.
  if (messagesShown_ > 0) return;
  switch (box) {
    case TextBox::Server: std::fputs("importa-tabelas: erro: indique o servidor (--server)\n", stderr); break;
    case TextBox::Login: std::fputs("importa-tabelas: erro: indique o utilizador (--login)\n", stderr); break;
    case TextBox::Codigo: std::fputs("importa-tabelas: erro: indique o código da empresa (--company)\n", stderr); break;
    case TextBox::Password: break;
  }
}

bool TerminalForm::askTerminal(const std::string& question) {
  if (tty_ < 0) return false;
  std::string q = question + " (S/N) ";
  for (;;) {
    (void)!::write(tty_, q.data(), q.size());
    std::string answer;
    if (!readLine(tty_, &answer)) return false;
    if (answer == "S" || answer == "s") return true;
    if (answer == "N" || answer == "n") return false;
  }
}

int TerminalForm::messageBox(const std::string& prompt, int style) {
  endProgress();
  ++messagesShown_;
  std::string text = asLines(prompt);
  if (style != engine::kYesNo) {
    FILE* out = style == engine::kInformation ? stdout : stderr;
    std::fprintf(out, "%s\n", text.c_str());
    std::fflush(out);
    return 1;
  }
  const bool confirmation = prompt == "Confirma a Importação?";
  bool yes;
  if (confirmation && options_.yes) {
    yes = true;
  } else if (!confirmation && options_.onDuplicate != OnDuplicate::Ask) {
    yes = options_.onDuplicate == OnDuplicate::Continue;
  } else {
    std::fflush(stderr);
    yes = askTerminal(text);
    if (tty_ >= 0) return yes ? engine::kYes : engine::kNo;
  }
  std::fprintf(stderr, "%s %s\n", text.c_str(), yes ? "S" : "N");
  return yes ? engine::kYes : engine::kNo;
}

void TerminalForm::rowDone(const engine::TransferStats& stats) {
  if (!stderrIsTerminal_) return;
  auto now = std::chrono::steady_clock::now();
  if (!progressShown_) {
    started_ = now;
    total_ = 0;
    for (auto& i : items_) total_ += std::atoll(i.sub2.c_str());
  } else if (now - lastDrawn_ < std::chrono::milliseconds(100)) {
    return;
  }
  lastDrawn_ = now;
  double seconds = std::chrono::duration<double>(now - started_).count();
  double rate = seconds > 0 ? stats.read / seconds : 0;
  std::fprintf(stderr, "\r%lld de %lld linhas (%.0f linhas/s)   ", stats.read, total_, rate);
  progressShown_ = true;
}

void TerminalForm::endProgress() {
  if (!progressShown_) return;
  std::fputs("\n", stderr);
  progressShown_ = false;
}

}  // namespace cli
