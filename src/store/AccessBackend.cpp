/*
 * Reads Access files through a separate reader process, so a crash or hang while parsing one ends
 * that process and becomes an Error here. Opening a file starts the reader, a query is reduced to
 * a table and column names, and a cursor then pulls the rows in batches as it advances. Requests
 * and answers travel as length-prefixed frames, one answer for each request. The reader serves one
 * result at a time, so a generation counter shared by backend and cursor decides which cursor may
 * still fetch. Writing and preparing are refused.
 */
#include "AccessBackend.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

#include "Error.h"
#include "ReaderProtocol.h"
#include "Text.h"

#ifndef IMPORTA_READER_PATH
// A build may define another path; it is used when no executable reader sits beside the program.
#define IMPORTA_READER_PATH ""
#endif

namespace store::detail {

namespace {

namespace rp = reader;

constexpr const char* kReaderName = "importa-leitor-mdb";
constexpr size_t kMaxChildOutput = 64 * 1024;
const char* const kUnreadable = "[HY000] O ficheiro não pôde ser lido: ";

// The reader beside the running executable wins over the configured path, so a copied installation
// uses its own. The fallback is returned unchecked; start() tests it before forking.
std::string readerPath() {
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    // readlink writes no terminating null, so the string takes its length from n.
    std::string dir(self, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/') + 1);
    std::string sibling = dir + kReaderName;
    if (::access(sibling.c_str(), X_OK) == 0) return sibling;
  }
  return IMPORTA_READER_PATH;
}

// Access dates count days from 1899-12-30; before it the fraction counts away from zero.
DateTime fromAccessDate(double value) {
  double days = std::trunc(value);
  double fraction = std::fabs(value - days);
  long long seconds = std::llround(fraction * 86400.0);
  long long d = static_cast<long long>(days);
  if (seconds >= 86400) {
    seconds -= 86400;
    d += value < 0 ? -1 : 1;
  }
  // Civil date from a day count (days since 1970-01-01), proleptic Gregorian.
  long long z = d - 25569 + 719468;
  // Division truncates towards zero, so a negative z is shifted first to round down: -1 belongs to
  // era -1.
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long dd = doy - (153 * mp + 2) / 5 + 1;
  long long m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next civil year: 1899
  // becomes 1900 in the example.
  if (m <= 2) ++y;
  return DateTime{static_cast<int>(y), static_cast<int>(m), static_cast<int>(dd),
                  static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60)};
}

// Units are ten-thousandths, kept as text so that no digit is lost to floating point: -12345 gives
// "-1.2345" and 50 gives "0.0050".
std::string currencyText(int64_t units) {
  bool negative = units < 0;
  // Negated as unsigned, because the lowest int64_t has no positive counterpart.
  unsigned long long u = negative ? 0ULL - static_cast<unsigned long long>(units)
                                  : static_cast<unsigned long long>(units);
  std::string whole = std::to_string(u / 10000);
  std::string frac = std::to_string(u % 10000);
  frac.insert(0, 4 - frac.size(), '0');
  return (negative ? "-" : "") + whole + "." + frac;
}

// Each value is a tag byte followed by its data, without a length for the row, so one misread
// value would misplace everything after it. False means short data, an unknown tag or a date out
// of range; the row may then be partly overwritten.
bool decodeRow(rp::Reader& r, size_t columns, std::vector<Value>& row) {
  row.resize(columns);
  for (size_t i = 0; i < columns; ++i) {
    uint8_t tag;
    if (!r.get(&tag)) return false;
    switch (tag) {
      case rp::kNull: row[i] = Value(); break;
      case rp::kBool: { uint8_t v; if (!r.get(&v)) return false; row[i] = Value(v != 0); break; }
      case rp::kInt16: { int16_t v; if (!r.get(&v)) return false; row[i] = Value(v); break; }
      case rp::kInt32: { int32_t v; if (!r.get(&v)) return false; row[i] = Value(v); break; }
      case rp::kFloat: { float v; if (!r.get(&v)) return false; row[i] = Value(v); break; }
      case rp::kDouble: { double v; if (!r.get(&v)) return false; row[i] = Value(v); break; }
      case rp::kCurrency: {
        int64_t v;
        if (!r.get(&v)) return false;
        row[i] = Value(Decimal{currencyText(v)});
        break;
      }
      case rp::kDate: {
        double v;
        if (!r.get(&v)) return false;
        // NaN and infinity would make the integer conversions undefined; the bound keeps the year
        // well inside an int.
        if (!std::isfinite(v) || std::fabs(v) > 3e6) return false;
        row[i] = Value(fromAccessDate(v));
        break;
      }
      case rp::kText:
      case rp::kBinary: {
        uint32_t n;
        std::string s;
        if (!r.get(&n) || !r.bytes(n, &s)) return false;
        if (tag == rp::kText) row[i] = Value(std::move(s));
        else row[i] = Value(Bytes{std::vector<unsigned char>(s.begin(), s.end())});
        break;
      }
      default: return false;
    }
  }
  return true;
}

struct SourceQuery {
  std::string table;
  std::vector<std::string> columns;  // empty: every column
};

// The two query shapes the system sends: "select * from T" and "SELECT a, b FROM T".
bool parseQuery(const std::string& sql, SourceQuery* out) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
    if (c == ',' || c == '*' || c == ';') { tokens.emplace_back(1, c); ++i; continue; }
    if (c == '[') {
      size_t end = sql.find(']', i);
      if (end == std::string::npos) return false;
      // The opening bracket stays on the token as a mark: "[*]" becomes "[*", which cannot be
      // taken for the star, and name() lets spaces and punctuation through.
      tokens.push_back("[" + sql.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    size_t start = i;
    while (i < sql.size() && !std::isspace(static_cast<unsigned char>(sql[i])) && sql[i] != ',' &&
           sql[i] != ';' && sql[i] != '[' && sql[i] != '*')
      ++i;
    tokens.push_back(sql.substr(start, i - start));
  }
  if (!tokens.empty() && tokens.back() == ";") tokens.pop_back();
  auto name = [](const std::string& t, std::string* n) {
    if (t.empty() || t == "," || t == "*" || t == ";") return false;
    *n = t[0] == '[' ? t.substr(1) : t;
    // Unbracketed names allow letters, digits, underscore and bytes from 0x80 up, so accented
    // UTF-8 names pass without brackets.
    if (t[0] != '[')
      for (char c : *n)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80))
          return false;
    return !n->empty();
  };
  if (tokens.size() < 4 || !equalsNoCase(tokens[0], "select")) return false;
  size_t p = 1;
  out->columns.clear();
  if (tokens[p] == "*") {
    ++p;
  } else {
    for (;;) {
      std::string n;
      if (p >= tokens.size() || !name(tokens[p], &n)) return false;
      out->columns.push_back(n);
      ++p;
      if (p < tokens.size() && tokens[p] == ",") { ++p; continue; }
      break;
    }
  }
  // Exactly FROM and one name must remain. For "SELECT a, b FROM T" p is 4 of 6 tokens here.
  if (p + 2 != tokens.size() || !equalsNoCase(tokens[p], "from")) return false;
  return name(tokens[p + 1], &out->table);
}

}  // namespace

/// The reader process and the three pipes that reach it.
class AccessBackend::Child {
 public:
  ~Child() { stop(); }

  // The child gets one end of each pipe and the parent closes its copies of those ends. Otherwise
  // the parent would hold the answer pipe open itself and never see it end when the reader dies. A
  // failed exec shows up later, as a closed pipe in ask().
  void start(int deadlineMs) {
    deadlineMs_ = deadlineMs;
    // A reader that dies turns our next write into SIGPIPE; the write's error says enough.
    static std::once_flag ignorePipe;
    std::call_once(ignorePipe, [] { ::signal(SIGPIPE, SIG_IGN); });
    std::string path = readerPath();
    if (path.empty() || ::access(path.c_str(), X_OK) != 0)
      throw Error(kFailure, "[IM003] O leitor de ficheiros Access não está instalado.");
    // Close-on-exec keeps these ends out of other programs the process may start; an inherited
    // command end would stop the reader from noticing the close.
    int cmd[2], ans[2], out[2];
    if (::pipe2(cmd, O_CLOEXEC) || ::pipe2(ans, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC))
      throw Error(kFailure, std::string("[HY000] ") + std::strerror(errno));
    pid_t pid = ::fork();
    if (pid < 0) {
      for (int fd : {cmd[0], cmd[1], ans[0], ans[1], out[0], out[1]}) ::close(fd);
      throw Error(kFailure, std::string("[HY000] ") + std::strerror(errno));
    }
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      // Moved out of the way first: a pipe may already sit on fd 3 or 4, with close-on-exec set.
      int c = ::fcntl(cmd[0], F_DUPFD, 10), a = ::fcntl(ans[1], F_DUPFD, 10), o = ::fcntl(out[1], F_DUPFD, 10);
      ::dup2(c, rp::kCommandFd);
      ::dup2(a, rp::kAnswerFd);
      ::dup2(o, 1);
      ::dup2(o, 2);
      int devnull = ::open("/dev/null", O_RDONLY);
      if (devnull >= 0) ::dup2(devnull, 0);
      // Caps the reader's address space at 1 GiB, so a file that makes it allocate without end
      // fails there and not across the machine.
      struct rlimit mem = {kMemoryLimit, kMemoryLimit};
      ::setrlimit(RLIMIT_AS, &mem);
      struct rlimit core = {0, 0};
      ::setrlimit(RLIMIT_CORE, &core);
      char* const argv[] = {const_cast<char*>(kReaderName), nullptr};
      ::execv(path.c_str(), argv);
      ::_exit(127);
    }
    ::close(cmd[0]);
    ::close(ans[1]);
    ::close(out[1]);
    pid_ = pid;
    cmd_ = cmd[1];
    ans_ = ans[0];
    out_ = out[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }

  /// Sends one request and waits for its answer, within the deadline.
  char ask(char kind, const std::string& payload, std::string* answer) {
    if (pid_ <= 0) throw Error(kFailure, std::string(kUnreadable) + "o leitor terminou.");
    std::string frame(1, kind);
    rp::putU32(frame, static_cast<uint32_t>(payload.size()));
    frame += payload;
    if (!writeAll(frame)) die("o leitor terminou.");
    char header[5];
    readExact(header, 5);
    uint32_t len;
    std::memcpy(&len, header + 1, 4);
    // Checked before the buffer is sized from a length the reader supplied.
    if (len > rp::kMaxFrame) die("resposta inválida do leitor.");
    answer->assign(len, '\0');
    if (len) readExact(answer->data(), len);
    return header[0];
  }

  // Pipes close first, as that is the reader's signal to leave. It gets about 100 ms (50 waits of
  // 2 ms) before the kill. Everything is reset to -1, so repeated calls do nothing.
  void stop() noexcept {
    if (cmd_ >= 0) ::close(cmd_);
    if (ans_ >= 0) ::close(ans_);
    if (out_ >= 0) ::close(out_);
    cmd_ = ans_ = out_ = -1;
    if (pid_ > 0) {
      // The reader ends when its command pipe closes; a stuck one is killed.
      for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) { pid_ = -1; return; }
        ::usleep(2000);
      }
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  static constexpr rlim_t kMemoryLimit = 1024UL * 1024 * 1024;

  [[noreturn]] void die(const std::string& why) {
    std::string reason = why;
    if (pid_ > 0) {
      int status = 0;
      // Zero means the reader still runs, so it is killed and the caller's reason stands. One that
      // had already died of a signal reports that signal instead.
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      } else if (WIFSIGNALED(status)) {
        reason = "o leitor falhou (sinal " + std::to_string(WTERMSIG(status)) + ").";
      }
      // Already reaped: stop() must only close the pipes, and later calls to ask() fail at once.
      pid_ = -1;
    }
    stop();
    throw Error(kFailure, kUnreadable + reason);
  }

  // A pipe may take only part of a frame, so the rest is sent in further rounds. False means the
  // reader no longer reads.
  bool writeAll(const std::string& s) {
    const char* p = s.data();
    size_t n = s.size();
    while (n > 0) {
      ssize_t w = ::write(cmd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  void drainOutput() {
    char buf[4096];
    for (;;) {
      ssize_t r = ::read(out_, buf, sizeof buf);
      // The pipe is non-blocking, so an empty one ends the loop just as a closed one does.
      if (r <= 0) return;
      // Kept for nobody: the reader's own warnings must never reach the program's output.
      outputSeen_ = std::min(kMaxChildOutput, outputSeen_ + static_cast<size_t>(r));
    }
  }

  void readExact(char* p, size_t n) {
    // Fixed once per call, so an answer trickling in cannot extend the wait.
    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs_);
    while (n > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now()).count();
      if (left <= 0) die("o leitor não respondeu a tempo.");
      // Both pipes are watched, because a reader blocked on a full output pipe would never get to
      // its answer.
      struct pollfd fds[2] = {{ans_, POLLIN, 0}, {out_, POLLIN, 0}};
      int r = ::poll(fds, out_ >= 0 ? 2 : 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) die(std::strerror(errno));
      if (fds[1].revents & POLLIN) drainOutput();
      if (fds[1].revents & (POLLHUP | POLLERR)) {
        drainOutput();
        ::close(out_);
        // A hung-up pipe left in the set would wake poll at once each time and spin the loop.
        out_ = -1;
      }
      // A hang-up is read too: bytes sent before the reader ended are still delivered, and only
      // then does read return 0.
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t got = ::read(ans_, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) die("o leitor terminou.");
        p += got;
        n -= static_cast<size_t>(got);
      }
    }
  }

  pid_t pid_ = -1;
  int cmd_ = -1, ans_ = -1, out_ = -1;
  int deadlineMs_ = AccessBackend::kDeadlineMs;
  size_t outputSeen_ = 0;
};

namespace {

// Holds a reference to the backend, which must outlive it. Rows already fetched stay readable
// after a newer query or a close; the next fetch is what fails.
class AccessCursor : public Cursor {
 public:
  AccessCursor(AccessBackend& owner, uint64_t generation, std::vector<ColumnInfo> columns)
      : owner_(owner), generation_(generation), columns_(std::move(columns)) {}

  const std::vector<ColumnInfo>& columns() const override { return columns_; }

  bool advance() override {
    // A loop, because a batch may hold no rows without being the last.
    while (remaining_ == 0) {
      if (last_) return false;
      fetchBatch();
    }
    // The row's bytes must be read to reach the next one, so it is decoded here.
    if (!decodeRow(*reader_, columns_.size(), current_))
      throw Error(kFailure, std::string(kUnreadable) + "resposta inválida do leitor.");
    --remaining_;
    return true;
  }

  // Swapping avoids copying the row, but it can be taken only once per advance(): a second call
  // hands back whatever the caller passed in the first time.
  void read(std::vector<Value>& row) override { row.swap(current_); }

 private:
  void fetchBatch() {
    std::string answer;
    char kind = owner_.askForRows(generation_, &answer);
    if (kind == rp::kFailed) {
      // Ends the cursor, so a later advance() returns false and does not ask again.
      last_ = true;
      throw Error(kFailure, answer);
    }
    // Moved into the member before the reader is built on it, so the bytes last as long as the
    // batch is being decoded.
    batch_ = std::move(answer);
    reader_ = std::make_unique<rp::Reader>(batch_);
    uint8_t last;
    uint32_t count;
    if (kind != rp::kRows || !reader_->get(&last) || !reader_->get(&count))
      throw Error(kFailure, std::string(kUnreadable) + "resposta inválida do leitor.");
    last_ = last != 0;
    remaining_ = count;
  }

  AccessBackend& owner_;
  uint64_t generation_;
  std::vector<ColumnInfo> columns_;
  std::string batch_;
  std::unique_ptr<rp::Reader> reader_;
  uint32_t remaining_ = 0;
  bool last_ = false;
  std::vector<Value> current_;
};

}  // namespace

AccessBackend::AccessBackend() = default;
AccessBackend::~AccessBackend() { close(); }

void AccessBackend::open(const std::string& path, int deadlineMs) {
  child_ = std::make_unique<Child>();
  child_->start(deadlineMs);
  std::string answer;
  char kind = child_->ask(rp::kOpen, path, &answer);
  if (kind != rp::kOk) {
    // The reader is of no use without its file. Its message is in a local string, so it survives
    // the close.
    close();
    throw Error(kFailure, kind == rp::kFailed ? answer : std::string(kUnreadable) + "resposta inválida do leitor.");
  }
}

std::unique_ptr<Cursor> AccessBackend::query(const std::string& sql) {
  if (!child_) throw Error(kNotAllowed, "A ligação está fechada.");
  SourceQuery q;
  if (!parseQuery(sql, &q))
    throw Error(kFailure, "[42000] Erro de sintaxe na consulta: só são aceites \"select * from\" "
                          "e \"SELECT colunas FROM\" uma tabela.");
  // Names are separated by null bytes: "SELECT a, b FROM T" sends T, a and b, while a star sends T
  // alone.
  std::string payload = q.table;
  for (auto& c : q.columns) {
    payload.push_back('\0');
    payload += c;
  }
  std::string answer;
  // Raised before asking, so earlier cursors lose their right to fetch even when this query fails.
  ++generation_;
  char kind = child_->ask(rp::kQuery, payload, &answer);
  if (kind == rp::kFailed) throw Error(kFailure, answer);
  rp::Reader r(answer);
  uint16_t n;
  if (kind != rp::kColumns || !r.get(&n))
    throw Error(kFailure, std::string(kUnreadable) + "resposta inválida do leitor.");
  std::vector<ColumnInfo> columns;
  // Each column comes as a type byte, a two-byte name length and the name.
  for (uint16_t i = 0; i < n; ++i) {
    uint8_t type;
    uint16_t len;
    std::string name;
    if (!r.get(&type) || !r.get(&len) || !r.bytes(len, &name))
      throw Error(kFailure, std::string(kUnreadable) + "resposta inválida do leitor.");
    columns.push_back({name, type, 0, 0});
  }
  return std::make_unique<AccessCursor>(*this, generation_, std::move(columns));
}

// A cursor from an earlier query would otherwise receive rows of the current result and decode
// them with the wrong columns.
char AccessBackend::askForRows(uint64_t generation, std::string* answer) {
  if (!child_ || generation != generation_)
    throw Error(kNotAllowed, "A operação não é permitida quando o objecto está fechado.");
  return child_->ask(rp::kNext, {}, answer);
}

// Like the writing methods below, throws without contacting the reader, so an open cursor can go
// on.
std::unique_ptr<Prepared> AccessBackend::prepare(const std::string&) {
  throw Error(kFailure, "[HYC00] A origem Access não aceita consultas preparadas.");
}

void AccessBackend::insert(const std::string&, const std::vector<const ColumnInfo*>&,
                           const std::vector<const Value*>&) {
  throw Error(kFailure, "[HY000] A origem Access só é lida.");
}

void AccessBackend::insertRows(const std::string&, const std::vector<const ColumnInfo*>&,
                               const std::vector<const std::vector<Value>*>&) {
  throw Error(kFailure, "[HY000] A origem Access só é lida.");
}

void AccessBackend::execute(const std::string&) {
  throw Error(kFailure, "[HY000] A origem Access só é lida.");
}

void AccessBackend::close() noexcept {
  if (child_) child_->stop();
  child_.reset();
  // Cursors left from this connection stay refused, even if the backend is opened again.
  ++generation_;
}

}  // namespace store::detail
