// The command line as a person sees it on a terminal, and as a script finds it in one file:
// lines in the order they happen, the progress line gone before any other, Ctrl-C on a clean line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include "MdbWriter.h"
#include "MovClienteFile.h"
#include "TempDir.h"
#include "TestDatabase.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

// The lines a terminal shows for these bytes: CR returns to the line's start, ESC [ K erases
// to its end, and what follows overwrites.
std::vector<std::string> screenLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  size_t column = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.push_back(line);
      line.clear();
      column = 0;
    } else if (c == '\033' && bytes.compare(i, 3, "\033[K") == 0) {
      line.resize(column);
      i += 2;
    } else {
      if (column < line.size())
        line[column] = c;
      else
        line += c;
      ++column;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

void setEnvironment(const std::map<std::string, std::string>& env) {
  ::unsetenv("IMPORTA_PASSWORD");
  for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
}

[[noreturn]] void execute(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(IMPORTA_CLI)};
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(IMPORTA_CLI, argv.data());
  ::_exit(127);
}

int exitStatus(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/// The program on a pseudo-terminal of its own, standard input, output and error all on it.
class Terminal {
 public:
  Terminal(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    winsize size{24, 200, 0, 0};
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setEnvironment(env);
      execute(args);
    }
  }
  ~Terminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  /// Reads until the output holds that text; false if the program ended or 30 s passed first.
  bool waitFor(const std::string& text) {
    auto until = Clock::now() + std::chrono::seconds(30);
    while (output_.find(text) == std::string::npos) {
      if (Clock::now() > until || !readSome(100)) return false;
    }
    return true;
  }
  /// Types on the keyboard: the terminal turns Ctrl-C (\x03) into SIGINT.
  void type(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }
  /// Reads to the end of the output and returns the exit status.
  int wait() {
    while (readSome(-1)) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return exitStatus(status);
  }
  const std::string& output() const { return output_; }

 private:
  // False at the end of the output (the program and its children have closed the terminal).
  bool readSome(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    int n = ::poll(&p, 1, timeoutMs);
    if (n == 0) return true;
    char buf[4096];
    ssize_t got = ::read(master_, buf, sizeof buf);
    if (got <= 0) return false;
    output_.append(buf, static_cast<size_t>(got));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  std::string output_;
};

/// The program's standard output and error both into one file, no terminal anywhere.
std::string runIntoOneFile(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const std::string& path,
                           int* status) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    setEnvironment(env);
    execute(args);
  }
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  *status = exitStatus(raw);
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Each line as the start that tells it apart, others (an error's description) left out;
// progress lines left in sight show up as themselves.
std::vector<std::string> shapes(const std::vector<std::string>& lines) {
  const char* starts[] = {"Confirma a Importação? S",
                          "existente: ",
                          "Fim do processo de Importação",
                          "Resumo de ",
                          "Resumo: ",
                          "Total (",
                          "-2147467259",
                          "importa-tabelas: "};
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    std::string shape;
    for (const char* s : starts)
      if (l.rfind(s, 0) == 0) shape = s;
    if (l.find("linhas (") != std::string::npos) shape = "progresso: " + l;
    if (!shape.empty()) out.push_back(shape);
  }
  return out;
}

class TerminalOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
    db_ = std::make_unique<support::TestDatabase>();
    db_->execute(
        "CREATE TABLE movcliente (tipo varchar(10), numero integer, ano integer, cliente "
        "varchar(8), hash_vamor varchar(100))");
    db_->execute("CREATE INDEX ix_documento ON movcliente (tipo, numero, ano)");
  }
  void write(const std::string& rows, const std::string& name) {
    std::string err;
    ASSERT_TRUE(support::makeMdbFromJson(
        support::MovClienteFile{.cliente = true, .rows = rows}.json(), dir_.file(name), &err))
        << err;
  }
  std::vector<std::string> args(std::vector<std::string> files, std::vector<std::string> extra) {
    std::vector<std::string> a = {"import"};
    for (auto& f : files) a.push_back(dir_.file(f));
    for (std::string o : std::vector<std::string>{"-S", support::TestServer::dataSource(), "-U",
                                                  support::TestServer::login(), "-d", db_->name()})
      a.push_back(o);
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  std::map<std::string, std::string> password() {
    return {{"IMPORTA_PASSWORD", support::TestServer::password()}};
  }
  long long count() { return std::stoll(db_->scalar("select count(*) from movcliente").toText()); }

  support::TempDir dir_;
  std::unique_ptr<support::TestDatabase> db_;
};

TEST_F(TerminalOutput, LinesComeInTheOrderTheyHappenOnATerminalAndInOneFile) {
  write(R"([null, "FT", 1, 2024, "a", null], [null, "FT", 2, 2024, "b", null])", "a.mdb");
  // The second file meets the first's row, then a name too long for its column.
  write(R"([null, "FT", 1, 2024, "a", null], [null, "NC", 1, 2024, "nome comprido demais", null])",
        "b.mdb");
  const std::vector<std::string> expected = {"Confirma a Importação? S",
                                             "Fim do processo de Importação",
                                             "Resumo de ",
                                             "Confirma a Importação? S",
                                             "existente: ",
                                             "-2147467259",
                                             "Resumo de ",
                                             "Total ("};
  const auto a = args({"a.mdb", "b.mdb"}, {"--yes", "--on-duplicate=continue"});
  {
    SCOPED_TRACE("terminal");
    Terminal t(a, password());
    EXPECT_EQ(t.wait(), 3) << t.output();
    EXPECT_EQ(shapes(screenLines(t.output())), expected) << t.output();
    EXPECT_NE(t.output().find(" linhas ("), std::string::npos)
        << "a progress line was drawn, then erased";
  }
  db_->execute("DELETE FROM movcliente");
  {
    SCOPED_TRACE("one file");
    int status = 0;
    std::string out = runIntoOneFile(a, password(), dir_.file("saida.txt"), &status);
    EXPECT_EQ(status, 3) << out;
    EXPECT_EQ(shapes(screenLines(out)), expected) << out;
  }
}

TEST_F(TerminalOutput, CtrlCAtAPromptLeavesTheSummaryOnACleanLine) {
  write(R"([null, "FT", 1, 2024, "a", null], [null, "FT", 2, 2024, "b", null])", "a.mdb");
  db_->execute("INSERT INTO movcliente (tipo, numero, ano) VALUES ('FT', 2, 2024)");
  Terminal t(args({"a.mdb"}, {"--yes"}), password());
  ASSERT_TRUE(t.waitFor("Deseja continuar? (S/N) ")) << t.output();
  t.type("\x03");
  EXPECT_EQ(t.wait(), 130) << t.output();
  auto lines = screenLines(t.output());
  ASSERT_GE(lines.size(), 3u) << t.output();
  EXPECT_EQ(lines[lines.size() - 2],
            "importa-tabelas: interrompida na pergunta; nenhuma linha ficou a meio")
      << t.output();
  EXPECT_EQ(lines.back().rfind("Resumo: lidos 2, inseridos 1, existentes 1;", 0), 0u) << t.output();
  EXPECT_EQ(count(), 2);
}

TEST_F(TerminalOutput, CtrlCEndsTheWaitForAnotherImportAtOnceAndSaysSo) {
  write(R"([null, "FT", 1, 2024, "a", null])", "a.mdb");
  store::Connection other;
  other.Open(support::targetStringFor(db_->name()), "", support::TestServer::password());
  ASSERT_TRUE(other.LockImport("MovCliente"));

  Terminal t(args({"a.mdb"}, {"--yes"}), password());
  ASSERT_TRUE(t.waitFor("está a decorrer outra importação para esta empresa; à espera"))
      << t.output();
  auto pressed = Clock::now();
  t.type("\x03");
  EXPECT_EQ(t.wait(), 130) << t.output();
  // The wait would last 10 s; the program ends well before.
  EXPECT_LT(Clock::now() - pressed, std::chrono::seconds(5));
  auto lines = screenLines(t.output());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "importa-tabelas: interrompida à espera da outra importação para esta empresa; nada "
            "foi escrito")
      << t.output();
  EXPECT_EQ(t.output().find("ficou completa"), std::string::npos) << t.output();
  EXPECT_EQ(count(), 0);
}

}  // namespace
}  // namespace cli
