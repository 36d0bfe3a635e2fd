// The ODBC target: handles, diagnostics, the statement cache, the connect deadline and the watchdog.
#include "OdbcBackend.h"

#ifdef _WIN32
#include <windows.h>  // before the ODBC headers, which use its types
#endif
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "../Connection.h"
#include "../Error.h"
#include "../Limits.h"
#include "../Text.h"
#include "platform/Platform.h"

namespace store::detail {

/// Owns one ODBC handle; frees it once, and never throws doing so.
class Handle {
 public:
  Handle() = default;
  Handle(SQLSMALLINT type, SQLHANDLE h) : type_(type), h_(h) {}
  Handle(Handle&& o) noexcept : type_(o.type_), h_(o.h_) { o.h_ = SQL_NULL_HANDLE; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      type_ = o.type_;
      h_ = o.h_;
      o.h_ = SQL_NULL_HANDLE;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  void reset() noexcept {
    if (h_ != SQL_NULL_HANDLE) {
      if (type_ == SQL_HANDLE_DBC) SQLDisconnect(h_);
      SQLFreeHandle(type_, h_);
      h_ = SQL_NULL_HANDLE;
    }
  }
  SQLHANDLE get() const noexcept { return h_; }
  SQLSMALLINT type() const noexcept { return type_; }

 private:
  SQLSMALLINT type_ = 0;
  SQLHANDLE h_ = SQL_NULL_HANDLE;
};

/// One parameter of a cached statement. A lookup's is bound again only when its type or size
/// changes; an insert's is bound once in its column's shape. FreeTDS unprepares and prepares
/// again at every rebind.
struct ParamSlot {
  SQLSMALLINT ctype = 0, sqlType = 0, digits = 0;
  SQLULEN size = 0;
  std::vector<char> buffer;
  SQLLEN indicator = 0;
  bool columnShaped = false;
  int family = 0;       // the column's Family, once column-shaped
  bool asText = false;  // a number or date sent as its text, for a driver that sends text
  // A long column's value: short ones go in the bound buffer like any other, longer ones from
  // here at execute time.
  bool longData = false;
  std::vector<char> longValue;
};

/// A statement prepared once and kept, with its parameters.
struct CachedStatement {
  Handle handle;
  std::vector<ParamSlot> params;
};

/// The INSERT last run, so that the next row into the same columns finds it without
/// building and hashing its text again.
struct LastInsert {
  std::string table;
  std::vector<std::string> columns;
  size_t rows = 0;
  CachedStatement* statement = nullptr;
};

using platform::OpenSocket;
using platform::tcpSockets;

// Of the sockets that appeared while the connection was made, those that lead to its server:
// another thread may have opened one meanwhile. A server it cannot place (a freetds.conf
// entry names it, or no new socket leads to what its host resolves to) keeps them all, so
// that its statements still end at their timeout.
std::vector<OpenSocket> connectionSockets(const std::vector<OpenSocket>& before,
                                          const ServerAddress& server) {
  std::vector<OpenSocket> appeared, leading;
  for (const auto& s : tcpSockets()) {
    bool old = false;
    for (const auto& b : before) old = old || b == s;
    if (!old) appeared.push_back(s);
  }
  const std::vector<std::string> addresses = platform::addressesOf(server.host);
  for (const auto& s : appeared) {
    std::string peer;
    int peerPort = 0;
    if (platform::peerOf(s, &peer, &peerPort) && (!server.port || *server.port == peerPort) &&
        std::find(addresses.begin(), addresses.end(), peer) != addresses.end())
      leading.push_back(s);
  }
  return leading.empty() ? appeared : leading;
}

/// Cancels a statement still running past its deadline, for drivers that overrun their own
/// timeout: one thread per connection, armed around each execute.
/**
 * Ends a statement that has outrun its timeout and the driver's own handling of it.
 *
 * The drivers enforce the timeout themselves while the server answers (the server cancels the
 * statement, or FreeTDS sends its attention). When it does not answer at all, a stopped or
 * vanished server behind a path that still acknowledges packets, no cancel can reach it and
 * SQLCancel itself may wait for it: so the connection's own sockets are shut instead, which
 * makes the driver's read fail at once. The server ends the session when it next hears of it.
 */
class Watchdog {
 public:
  Watchdog() : thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  /// The sockets the connect opened: the connection's own.
  void watchSockets(std::vector<OpenSocket> sockets) {
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_ = std::move(sockets);
  }

  /// Gives the statement about to run that much of the program's running time; false, and
  /// nothing changed, while another call on the connection is already watched.
  bool arm(std::chrono::milliseconds budget) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (armed_) return false;
    armed_ = true;
    left_ = budget;
    counted_ = std::chrono::steady_clock::now();
    fired_ = false;
    return true;
  }
  /// True when it had to shut the connection to end the statement.
  bool disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
    return fired_;
  }
  /// True once it has shut the connection, for the statements that fail after that.
  bool shut() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shut_;
  }

 private:
  // The time is counted in slices, each counting at most as long as it was meant to last: a
  // program stopped (Ctrl-Z, SIGSTOP) and continued has not waited for the server meanwhile.
  static constexpr auto kSlice = std::chrono::milliseconds(250);

  void watch() {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    std::unique_lock<std::mutex> lock(mutex_);
    milliseconds planned = kSlice;
    while (!stop_) {
      auto now = std::chrono::steady_clock::now();
      if (armed_) {
        left_ -= std::min(duration_cast<milliseconds>(now - counted_), planned);
        counted_ = now;
      }
      if (armed_ && left_ <= milliseconds(0)) {
        for (const auto& s : sockets_) platform::shutDown(s);
        fired_ = shut_ = true;
        armed_ = false;
        continue;
      }
      // Arming does not wake the thread, so it looks again at least this often.
      planned = armed_ ? std::min<milliseconds>(kSlice, left_) : kSlice;
      wake_.wait_for(lock, planned);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool armed_ = false;
  std::chrono::milliseconds left_{0};
  std::chrono::steady_clock::time_point counted_;
  std::vector<OpenSocket> sockets_;
  bool fired_ = false;
  bool shut_ = false;
  bool stop_ = false;
  std::thread thread_;
};

struct OdbcState {
  Handle env;
  Handle dbc;
  std::unordered_map<std::string, CachedStatement> statements;  // nodes stay where they are
  LastInsert lastInsert;
  int commandTimeout = kCommandTimeoutSeconds;
  bool postgres = false;  // PostgreSQL; otherwise SQL Server, through FreeTDS
  std::unique_ptr<Watchdog> watchdog;  // last, so that it stops before the handles go
};

namespace {

std::u16string wide(const std::string& s) { return toUtf16(s); }
SQLWCHAR* wptr(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

void scrub(std::string& text, const std::string& secret) {
  // Short secrets would also blank ordinary words; drivers do not echo passwords anyway.
  if (secret.size() < 3) return;
  for (size_t p = text.find(secret); p != std::string::npos; p = text.find(secret, p))
    text.replace(p, secret.size(), "***");
}

// SQLSTATE and message of the first diagnostic records, read from the handle that failed;
// the first record's SQLSTATE also goes to firstState.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE h, const std::string& secret,
                        std::string* firstState = nullptr) {
  std::string out;
  for (SQLSMALLINT i = 1; i <= 3; ++i) {
    SQLWCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLWCHAR msg[1024];
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, h, i, state, &native, msg, 1024, &len);
    if (!SQL_SUCCEEDED(rc)) break;
    if (len > 1023) len = 1023;
    std::string code = toUtf8(std::u16string(reinterpret_cast<char16_t*>(state), 5));
    if (i == 1 && firstState) *firstState = code;
    std::string line = "[" + code + "] " + toUtf8(std::u16string(reinterpret_cast<char16_t*>(msg), len));
    if (!out.empty()) out += "\n";
    out += line;
  }
  if (out.empty()) out = "Erro não especificado do controlador ODBC.";
  scrub(out, secret);
  return out;
}

// The error of a call that failed on that handle.
Error driverError(SQLSMALLINT type, SQLHANDLE h, const std::string& secret = {}) {
  std::string state;
  std::string text = diagnostics(type, h, secret, &state);
  return Error(kFailure, text, state);
}

[[noreturn]] void fail(SQLSMALLINT type, SQLHANDLE h, const std::string& secret = {}) {
  throw driverError(type, h, secret);
}

void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const std::string& secret = {}) {
  if (!SQL_SUCCEEDED(rc)) fail(type, h, secret);
}

// A plain name stays unquoted so that the server folds it exactly as in the lookup's query.
std::string quoteIdentifier(const std::string& name, bool plainAllowed) {
  bool plain = plainAllowed && !name.empty();
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) plain = false;
  if (plain && std::isdigit(static_cast<unsigned char>(name[0]))) plain = false;
  if (plain) return name;
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Reads a statement to the end of its last result. Closing it with rows still unread makes
// FreeTDS cancel it and wait for the acknowledgement: a round trip more for every found row.
bool drainResults(SQLHSTMT stmt) noexcept {
  for (;;) {
    SQLRETURN rc = SQLMoreResults(stmt);
    if (rc == SQL_NO_DATA) return true;
    if (!SQL_SUCCEEDED(rc)) return false;
  }
}

// psqlODBC has read the whole result already, and closing costs it a quarter of what asking
// for more results does: only FreeTDS is read to the end.
void finishResults(SQLHSTMT stmt, bool drain) noexcept {
  if (!drain || !drainResults(stmt)) SQLFreeStmt(stmt, SQL_CLOSE);
}

class OdbcCursor : public Cursor {
 public:
  // Owns the statement when it ran a one-off query; only closes the cursor of a cached one.
  // A prepared statement passes the columns it described once; a one-off query describes its own.
  OdbcCursor(std::shared_ptr<OdbcState> state, SQLHSTMT stmt, Handle owned,
             std::shared_ptr<const std::vector<ColumnInfo>> described = nullptr)
      : state_(state), stmt_(stmt), owned_(std::move(owned)), columns_(std::move(described)),
        drain_(!state->postgres) {
    if (!columns_) columns_ = std::make_shared<const std::vector<ColumnInfo>>(describe(stmt_));
  }

  static std::vector<ColumnInfo> describe(SQLHSTMT stmt) {
    std::vector<ColumnInfo> out;
    SQLSMALLINT count = 0;
    check(SQLNumResultCols(stmt, &count), SQL_HANDLE_STMT, stmt);
    for (SQLSMALLINT i = 1; i <= count; ++i) {
      SQLWCHAR name[512];
      SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      check(SQLDescribeColW(stmt, i, name, 512, &nameLen, &type, &size, &digits, &nullable),
            SQL_HANDLE_STMT, stmt);
      if (nameLen > 511) nameLen = 511;
      out.push_back({.name = toUtf8(std::u16string(reinterpret_cast<char16_t*>(name), nameLen)),
                     .sqlType = type,
                     .size = static_cast<unsigned long>(size),
                     .digits = digits});
    }
    return out;
  }

  ~OdbcCursor() override;

  const std::vector<ColumnInfo>& columns() const override { return *columns_; }

  bool advance() override;

  void read(std::vector<Value>& row) override {
    if (state_.expired()) throwConnectionClosed();
    const auto& columns = *columns_;
    row.resize(columns.size());
    for (size_t i = 0; i < columns.size(); ++i)
      row[i] = readColumn(static_cast<SQLUSMALLINT>(i + 1), columns[i].sqlType);
  }

 private:
  template <typename T>
  bool getFixed(SQLUSMALLINT col, SQLSMALLINT ctype, T* out) {
    SQLLEN ind = 0;
    check(SQLGetData(stmt_, col, ctype, out, sizeof(T), &ind), SQL_HANDLE_STMT, stmt_);
    return ind != SQL_NULL_DATA;
  }

  bool getText(SQLUSMALLINT col, std::string* out) {
    std::u16string acc;
    char16_t buf[4096];
    for (;;) {
      SQLLEN ind = 0;
      SQLRETURN rc = SQLGetData(stmt_, col, SQL_C_WCHAR, buf, sizeof buf, &ind);
      if (rc == SQL_NO_DATA) break;
      check(rc, SQL_HANDLE_STMT, stmt_);
      if (ind == SQL_NULL_DATA) return false;
      size_t got = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf))
                       ? sizeof buf / 2 - 1
                       : static_cast<size_t>(ind) / 2;
      acc.append(buf, got);
      if (rc == SQL_SUCCESS) break;
    }
    *out = toUtf8(acc);
    return true;
  }

  bool getBinary(SQLUSMALLINT col, Bytes* out) {
    unsigned char buf[8192];
    for (;;) {
      SQLLEN ind = 0;
      SQLRETURN rc = SQLGetData(stmt_, col, SQL_C_BINARY, buf, sizeof buf, &ind);
      if (rc == SQL_NO_DATA) break;
      check(rc, SQL_HANDLE_STMT, stmt_);
      if (ind == SQL_NULL_DATA) return false;
      size_t got = (ind == SQL_NO_TOTAL || ind > static_cast<SQLLEN>(sizeof buf)) ? sizeof buf
                                                                                   : static_cast<size_t>(ind);
      out->data.insert(out->data.end(), buf, buf + got);
      if (rc == SQL_SUCCESS) break;
    }
    return true;
  }

  Value readColumn(SQLUSMALLINT col, int type) {
    switch (type) {
      case SQL_BIT: {
        unsigned char v;
        return getFixed(col, SQL_C_BIT, &v) ? Value(v != 0) : Value();
      }
      case SQL_TINYINT:
      case SQL_SMALLINT: {
        int16_t v;
        return getFixed(col, SQL_C_SSHORT, &v) ? Value(v) : Value();
      }
      case SQL_INTEGER: {
        int32_t v;
        return getFixed(col, SQL_C_SLONG, &v) ? Value(v) : Value();
      }
      case SQL_BIGINT: {
        int64_t v;
        return getFixed(col, SQL_C_SBIGINT, &v) ? Value(v) : Value();
      }
      case SQL_REAL: {
        float v;
        return getFixed(col, SQL_C_FLOAT, &v) ? Value(v) : Value();
      }
      case SQL_FLOAT:
      case SQL_DOUBLE: {
        double v;
        return getFixed(col, SQL_C_DOUBLE, &v) ? Value(v) : Value();
      }
      case SQL_DECIMAL:
      case SQL_NUMERIC: {
        std::string t;
        return getText(col, &t) ? Value(Decimal{t}) : Value();
      }
      case SQL_TYPE_DATE:
      case SQL_TYPE_TIMESTAMP:
      case SQL_DATETIME: {
        SQL_TIMESTAMP_STRUCT ts{};
        if (!getFixed(col, SQL_C_TYPE_TIMESTAMP, &ts)) return Value();
        return Value(DateTime{ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second});
      }
      case SQL_BINARY:
      case SQL_VARBINARY:
      case SQL_LONGVARBINARY: {
        Bytes b;
        return getBinary(col, &b) ? Value(std::move(b)) : Value();
      }
      default: {
        std::string t;
        return getText(col, &t) ? Value(std::move(t)) : Value();
      }
    }
  }

  std::weak_ptr<OdbcState> state_;
  SQLHSTMT stmt_;
  Handle owned_;
  std::shared_ptr<const std::vector<ColumnInfo>> columns_;
  bool drain_;
  bool done_ = false;
};

// Sizes grow in steps, so that a longer value now and then does not mean binding again.
SQLULEN bucket(size_t n) {
  SQLULEN b = 64;
  while (b < n) b *= 2;
  return b;
}


void setParam(CachedStatement& st, size_t index, SQLSMALLINT ctype, SQLSMALLINT sqlType, SQLULEN size,
              SQLSMALLINT digits, const void* data, size_t bytes, SQLLEN indicator) {
  if (st.params.size() <= index) throwTooManyParameters();
  ParamSlot& p = st.params[index];
  bool rebind = p.ctype != ctype || p.sqlType != sqlType || p.size != size || p.digits != digits ||
                p.buffer.empty();
  if (p.buffer.size() < std::max<size_t>(bytes, 16)) {
    p.buffer.resize(bucket(std::max<size_t>(bytes, 16)));
    rebind = true;
  }
  if (bytes) std::memcpy(p.buffer.data(), data, bytes);
  p.indicator = indicator;
  if (!rebind) return;
  SQLHSTMT stmt = st.handle.get();
  check(SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(index + 1), SQL_PARAM_INPUT, ctype, sqlType, size,
                         digits, p.buffer.data(), static_cast<SQLLEN>(p.buffer.size()), &p.indicator),
        SQL_HANDLE_STMT, stmt);
  p.ctype = ctype;
  p.sqlType = sqlType;
  p.size = size;
  p.digits = digits;
}

bool isAscii(const std::string& t) {
  for (unsigned char c : t)
    if (c >= 0x80) return false;
  return true;
}

void setText(CachedStatement& st, size_t index, const std::string& text, SQLSMALLINT sqlType) {
  if (text.find('\0') != std::string::npos) throwNulInText();
  // Kept between calls: a row's texts are converted without allocating.
  thread_local std::u16string t;
  toUtf16(text, t);
  SQLULEN size = bucket(t.size());
  if (t.size() > 4000 && sqlType == SQL_WVARCHAR) sqlType = SQL_WLONGVARCHAR;
  if (t.size() > 8000 && sqlType == SQL_VARCHAR) sqlType = SQL_LONGVARCHAR;
  setParam(st, index, SQL_C_WCHAR, sqlType, size, 0, t.data(), t.size() * 2,
           static_cast<SQLLEN>(t.size() * 2));
}

// A key text in ASCII, as most are, goes as it is: the same characters in every code page and
// in UTF-8, so the driver has nothing to convert. Any other goes wide.
void setKeyText(CachedStatement& st, size_t index, const std::string& text) {
  if (!isAscii(text) || text.size() > 8000) return setText(st, index, text, SQL_VARCHAR);
  if (text.find('\0') != std::string::npos) throwNulInText();
  setParam(st, index, SQL_C_CHAR, SQL_VARCHAR, bucket(text.size()), 0, text.data(), text.size(),
           static_cast<SQLLEN>(text.size()));
}

// Binds a value as its own type, so Currency stays exact and dates stay dates.
void setValue(CachedStatement& st, size_t index, const Value& v, const ColumnInfo& column) {
  auto integer = [&](int64_t n, SQLSMALLINT sqlType, SQLULEN size) {
    setParam(st, index, SQL_C_SBIGINT, sqlType, size, 0, &n, sizeof n, 0);
  };
  auto real = [&](double d, SQLSMALLINT sqlType, SQLULEN size) {
    setParam(st, index, SQL_C_DOUBLE, sqlType, size, 0, &d, sizeof d, 0);
  };
  const auto& d = v.data();
  if (v.IsNull()) {
    SQLSMALLINT type = column.sqlType ? static_cast<SQLSMALLINT>(column.sqlType) : SQL_VARCHAR;
    setParam(st, index, SQL_C_CHAR, type, column.size ? column.size : 1,
             static_cast<SQLSMALLINT>(column.digits), nullptr, 0, SQL_NULL_DATA);
  } else if (auto p = std::get_if<bool>(&d)) {
    integer(*p ? 1 : 0, SQL_BIT, 1);
  } else if (auto p = std::get_if<int16_t>(&d)) {
    integer(*p, SQL_SMALLINT, 5);
  } else if (auto p = std::get_if<int32_t>(&d)) {
    integer(*p, SQL_INTEGER, 10);
  } else if (auto p = std::get_if<int64_t>(&d)) {
    integer(*p, SQL_BIGINT, 19);
  } else if (auto p = std::get_if<float>(&d)) {
    real(*p, SQL_REAL, 7);
  } else if (auto p = std::get_if<double>(&d)) {
    real(*p, SQL_DOUBLE, 15);
  } else if (auto p = std::get_if<Decimal>(&d)) {
    const std::string& t = p->text;
    size_t dot = t.find('.');
    SQLSMALLINT scale = dot == std::string::npos ? 0 : static_cast<SQLSMALLINT>(t.size() - dot - 1);
    setParam(st, index, SQL_C_CHAR, SQL_DECIMAL, std::max<SQLULEN>(38, t.size()), scale, t.data(),
             t.size(), static_cast<SQLLEN>(t.size()));
  } else if (auto p = std::get_if<std::string>(&d)) {
    setText(st, index, *p, SQL_WVARCHAR);
  } else if (auto p = std::get_if<DateTime>(&d)) {
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(p->year);
    ts.month = static_cast<SQLUSMALLINT>(p->month);
    ts.day = static_cast<SQLUSMALLINT>(p->day);
    ts.hour = static_cast<SQLUSMALLINT>(p->hour);
    ts.minute = static_cast<SQLUSMALLINT>(p->minute);
    ts.second = static_cast<SQLUSMALLINT>(p->second);
    setParam(st, index, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &ts, sizeof ts, 0);
  } else if (auto p = std::get_if<Bytes>(&d)) {
    const auto& blob = p->data;
    setParam(st, index, SQL_C_BINARY, blob.size() > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY,
             bucket(blob.size()), 0, blob.data(), blob.size(), static_cast<SQLLEN>(blob.size()));
  }
}

// A new statement handle, with the connection's statement timeout.
Handle newStatement(OdbcState& s) {
  SQLHANDLE h = SQL_NULL_HANDLE;
  // Without a statement handle there is no statement to ask, so the connection tells why.
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc.get(), &h))) fail(SQL_HANDLE_DBC, s.dbc.get());
  Handle stmt(SQL_HANDLE_STMT, h);
  SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT,
                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(std::max(s.commandTimeout, 0))), 0);
  return stmt;
}

// How long past the driver's own timeout the store waits before shutting the connection.
constexpr auto kTimeoutMargin = std::chrono::seconds(2);

/// Arms the connection's watchdog while a statement runs.
class Running {
 public:
  explicit Running(OdbcState& s) : s_(s) {
    // A cursor closed while another statement runs leaves that statement's watch as it is.
    if (s.commandTimeout > 0 && s.watchdog)
      armed_ = s.watchdog->arm(std::chrono::seconds(s.commandTimeout) + kTimeoutMargin);
  }
  ~Running() {
    if (armed_) s_.watchdog->disarm();
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  /// Why the statement failed: the driver's words, or the store's when it shut the connection.
  Error failure(SQLHSTMT stmt) { return failure(stmt, nullptr); }

  /// The same for a statement that writes: *unanswered says whether the client gave up on it
  /// without the server's word, so that it may still have run.
  Error failure(SQLHSTMT stmt, bool* unanswered) {
    bool shut = armed_ && s_.watchdog->disarm();
    armed_ = false;
    // A connection shut by an earlier statement fails this one for the same reason.
    shut = shut || (s_.watchdog && s_.watchdog->shut());
    const std::string timedOut = commandTimeoutText(s_.commandTimeout);
    if (unanswered) *unanswered = shut;
    if (shut) return Error(kFailure, timedOut, kTimeoutState);
    Error why = driverError(SQL_HANDLE_STMT, stmt);
    // The drivers' own words for their timeout are terse ("Error while preparing parameters"
    // after PostgreSQL's cancel), so the operator is told plainly first. PostgreSQL's own
    // cancel (57014) is the server's word that the statement did not run; the others are not.
    for (const char* state : {kTimeoutState, "HY008", "57014"}) {
      if (why.sqlState() != state) continue;
      if (unanswered) *unanswered = std::string_view(state) != "57014";
      return Error(kFailure, timedOut + "\n" + why.Description(), kTimeoutState);
    }
    return why;
  }

 private:
  OdbcState& s_;
  bool armed_ = false;
};

// After a failed execute the driver's prepared handle may be dead (FreeTDS keeps one after a
// failed prepare), so the statement goes and its next use prepares afresh.
void dropStatement(OdbcState& s, CachedStatement& st) {
  if (s.lastInsert.statement == &st) s.lastInsert = {};
  for (auto it = s.statements.begin(); it != s.statements.end(); ++it)
    if (&it->second == &st) {
      s.statements.erase(it);
      break;
    }
}

[[noreturn]] void failAndDrop(OdbcState& s, CachedStatement& st, Running& running) {
  Error why = running.failure(st.handle.get());
  dropStatement(s, st);
  throw why;
}

// A reply that stops half-way is watched as the statement was: the rows and the results
// after them come from the same silent server.
OdbcCursor::~OdbcCursor() {
  if (owned_.get()) return;
  auto s = state_.lock();
  if (!s) return;
  Running running(*s);
  finishResults(stmt_, drain_);
}

bool OdbcCursor::advance() {
  if (done_) return false;
  auto s = state_.lock();
  if (!s) throwConnectionClosed();
  Running running(*s);
  SQLRETURN rc = SQLFetch(stmt_);
  if (rc == SQL_NO_DATA) {
    done_ = true;
    return false;
  }
  if (!SQL_SUCCEEDED(rc)) throw running.failure(stmt_);
  return true;
}

// An insert the client gave up on may still run once the server wakes: the report says so.
Error writingFailure(Running& running, SQLHSTMT stmt, size_t rows) {
  bool unanswered = false;
  Error why = running.failure(stmt, &unanswered);
  if (!unanswered) return why;
  return Error(kFailure, why.Description() + "\n" + mayHaveBeenWrittenText(rows), why.sqlState());
}

// The query with the marked parameters converted by the server to its code page, as it
// converts a quoted literal: CAST(? AS varchar(8000)).
std::string serverConverted(const std::string& sql, const std::vector<bool>& marked) {
  std::string out;
  size_t index = 0;
  char quote = 0;
  for (char c : sql) {
    if (quote) {
      if (c == quote) quote = 0;
      out += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == '[') {
      quote = ']';
      out += c;
    } else if (c == '?') {
      out += index < marked.size() && marked[index] ? "CAST(? AS varchar(8000))" : "?";
      ++index;
    } else {
      out += c;
    }
  }
  return out;
}

enum class Family { Integer, Real, Decimal, Timestamp, Date, Text, Binary };

Family familyOf(int sqlType) {
  switch (sqlType) {
    case SQL_BIT: case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT:
      return Family::Integer;
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE:
      return Family::Real;
    case SQL_DECIMAL: case SQL_NUMERIC:
      return Family::Decimal;
    case SQL_TYPE_TIMESTAMP: case SQL_DATETIME:
      return Family::Timestamp;
    case SQL_TYPE_DATE:
      return Family::Date;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
      return Family::Binary;
    default:
      return Family::Text;
  }
}

// Longer than this (or of a max type) a column's values go as long data, not a bound buffer.
constexpr SQLULEN kLongerThan = 8000;
// The bound buffer of a long column, in bytes: its values up to this size are sent from it.
constexpr size_t kInlineLong = 8000;

// Binds an insert parameter once, with the type, size and scale of its target column, so that
// a Null, a longer text or another scale changes only what is in the buffer.
// psqlODBC sends every value as text and formats a bound number or date struct with printf,
// where the store writes the same digits for a fraction of the cost (a third of the INSERT's
// client work on the full file): those go to it as text. FreeTDS sends them in binary, and
// gets them so.
void bindForColumn(ParamSlot& p, SQLHSTMT stmt, size_t index, const ColumnInfo& column, bool textDriver) {
  Family family = familyOf(column.sqlType);
  SQLSMALLINT sqlType = static_cast<SQLSMALLINT>(column.sqlType);
  SQLULEN size = column.size;
  SQLSMALLINT digits = static_cast<SQLSMALLINT>(column.digits);
  SQLSMALLINT ctype = 0;
  size_t bytes = 0;
  switch (family) {
    case Family::Integer: ctype = SQL_C_SBIGINT; bytes = sizeof(int64_t); break;
    case Family::Real: ctype = SQL_C_DOUBLE; bytes = sizeof(double); break;
    case Family::Decimal: ctype = SQL_C_CHAR; bytes = size + 3; break;  // sign, point, NUL
    case Family::Timestamp: ctype = SQL_C_TYPE_TIMESTAMP; bytes = sizeof(SQL_TIMESTAMP_STRUCT); break;
    case Family::Date: ctype = SQL_C_TYPE_DATE; bytes = sizeof(SQL_DATE_STRUCT); break;
    case Family::Binary:
      ctype = SQL_C_BINARY;
      p.longData = sqlType == SQL_LONGVARBINARY || size == 0 || size > kLongerThan;
      if (p.longData) sqlType = SQL_LONGVARBINARY;
      bytes = size;
      break;
    case Family::Text:
      // Wide, whatever the column: the server converts it to the column's code page as it
      // would a literal, where FreeTDS refuses a character outside it.
      ctype = SQL_C_WCHAR;
      p.longData = sqlType == SQL_LONGVARCHAR || sqlType == SQL_WLONGVARCHAR || size == 0 ||
                   size > kLongerThan / 2;
      sqlType = p.longData ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
      bytes = size * 2;
      break;
  }
  p.asText = textDriver && (family == Family::Integer || family == Family::Real ||
                            family == Family::Timestamp || family == Family::Date);
  if (p.asText) {
    ctype = SQL_C_CHAR;
    bytes = 32;  // the longest: a double's shortest form, "-1.2345678901234567e-308"
    // Typed as a date, psqlODBC parses the text back into a date to write it out again: untyped,
    // it goes as it is, and the server reads it as the column's type.
    if (family == Family::Timestamp || family == Family::Date) sqlType = SQL_VARCHAR;
  }
  p.family = static_cast<int>(family);
  p.ctype = ctype;
  p.sqlType = sqlType;
  p.size = size;
  p.digits = digits;
  p.columnShaped = true;
  // Handing each value of a long column over at execute time costs psqlODBC as much as the rest
  // of the row: most memos are short, and go in a bound buffer of this size.
  if (p.longData) bytes = kInlineLong;
  p.buffer.assign(std::max<size_t>(bytes, 1), 0);
  check(SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(index + 1), SQL_PARAM_INPUT, ctype, sqlType,
                         size, digits, p.buffer.data(), static_cast<SQLLEN>(p.buffer.size()), &p.indicator),
        SQL_HANDLE_STMT, stmt);
}

/// What a value does in its column-shaped slot.
enum class Fill {
  Done,     // it is in the slot
  Other,    // another shape: it goes bound as its own value, for the server to convert or refuse
  Inexact,  // the column cannot hold it exactly: the server would round or cut it
};

// A decimal text ("-12.3400") as its sign, whole digits and places; false when it is not one.
struct DecimalParts {
  bool negative = false;
  std::string_view whole, places;
};
bool decimalParts(std::string_view t, DecimalParts* out) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) out->negative = t[i++] == '-';
  size_t dot = t.find('.', i);
  out->whole = t.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
  out->places = dot == std::string_view::npos ? std::string_view() : t.substr(dot + 1);
  if (out->whole.empty() && out->places.empty()) return false;
  for (std::string_view part : {out->whole, out->places})
    for (char c : part)
      if (c < '0' || c > '9') return false;
  return true;
}

bool allZeros(std::string_view digits) { return digits.find_first_not_of('0') == std::string_view::npos; }

// A decimal column's text for a decimal value: places past the column's scale may only be
// zeros, which are dropped; more whole digits than it holds go to the server, which refuses them.
Fill decimalForColumn(std::string_view t, SQLULEN precision, SQLSMALLINT scale, std::string_view* out) {
  DecimalParts d;
  if (!decimalParts(t, &d)) return Fill::Other;
  size_t keep = d.places.size();
  if (keep > static_cast<size_t>(scale)) {
    if (!allZeros(d.places.substr(static_cast<size_t>(scale)))) return Fill::Inexact;
    keep = static_cast<size_t>(scale);
  }
  if (d.whole.size() + static_cast<size_t>(scale) > precision) return Fill::Other;
  *out = t.substr(0, static_cast<size_t>(d.places.data() - t.data()) + keep);
  if (keep == 0 && !d.places.empty()) out->remove_suffix(1);  // the point itself
  return Fill::Done;
}

// A whole number from a decimal text with no places but zeros; Other past 18 digits.
Fill integerOfDecimal(std::string_view t, int64_t* n) {
  DecimalParts d;
  if (!decimalParts(t, &d)) return Fill::Other;
  if (!allZeros(d.places)) return Fill::Inexact;
  if (d.whole.size() > 18) return Fill::Other;
  int64_t v = 0;
  for (char c : d.whole) v = v * 10 + (c - '0');
  *n = d.negative ? -v : v;
  return Fill::Done;
}

// A whole number from a double; Inexact for a fraction (or not a number), Other out of range.
Fill integerOfReal(double x, int64_t* n) {
  if (!std::isfinite(x) || std::trunc(x) != x) return Fill::Inexact;
  if (std::fabs(x) >= 9.2e18) return Fill::Other;
  *n = static_cast<int64_t>(x);
  return Fill::Done;
}

// The shortest text that reads back as the same double, in plain digits ("0.23", "1e21" as
// "1000000000000000000000"): what a text or decimal column gets for a Double.
template <typename F>
std::string_view realText(F x, char (&buf)[400]) {
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string_view(buf, static_cast<size_t>(r.ptr - buf));
}

// "YYYY-MM-DD HH:MM:SS", or "YYYY-MM-DD" alone for a date, into out; 0 for a year outside
// 1-9999, which goes bound as a date for the driver to judge.
size_t dateTimeText(const DateTime& dt, bool dateOnly, char* out) {
  if (dt.year < 1 || dt.year > 9999) return 0;
  auto two = [&](char* at, int v) {
    at[0] = static_cast<char>('0' + v / 10 % 10);
    at[1] = static_cast<char>('0' + v % 10);
  };
  two(out, dt.year / 100);
  two(out + 2, dt.year % 100);
  out[4] = '-';
  two(out + 5, dt.month);
  out[7] = '-';
  two(out + 8, dt.day);
  if (dateOnly) return 10;
  out[10] = ' ';
  two(out + 11, dt.hour);
  out[13] = ':';
  two(out + 14, dt.minute);
  out[16] = ':';
  two(out + 17, dt.second);
  return 19;
}

// Puts a value into its column-shaped slot (the values that cannot be held exactly, such as a
// fraction in an integer column, are told apart from those the server converts). \throws Error
Fill fillForColumn(ParamSlot& p, const Value& v) {
  if (v.IsNull()) {
    p.indicator = SQL_NULL_DATA;
    return Fill::Done;
  }
  const auto& d = v.data();
  auto put = [&](const void* data, size_t bytes) {
    if (p.longData && bytes > p.buffer.size()) {
      p.longValue.assign(static_cast<const char*>(data), static_cast<const char*>(data) + bytes);
      p.indicator = SQL_DATA_AT_EXEC;
      return Fill::Done;
    }
    if (bytes > p.buffer.size()) return Fill::Other;
    std::memcpy(p.buffer.data(), data, bytes);
    p.indicator = static_cast<SQLLEN>(bytes);
    return Fill::Done;
  };
  char buf[400];
  auto digits = [&](auto n) {
    return std::string_view(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf));
  };
  switch (static_cast<Family>(p.family)) {
    case Family::Integer: {
      int64_t n;
      if (auto b = std::get_if<bool>(&d)) n = *b ? 1 : 0;
      else if (auto i = std::get_if<int16_t>(&d)) n = *i;
      else if (auto i = std::get_if<int32_t>(&d)) n = *i;
      else if (auto i = std::get_if<int64_t>(&d)) n = *i;
      else if (auto dec = std::get_if<Decimal>(&d)) {
        if (Fill f = integerOfDecimal(dec->text, &n); f != Fill::Done) return f;
      } else if (auto x = std::get_if<double>(&d)) {
        if (Fill f = integerOfReal(*x, &n); f != Fill::Done) return f;
      } else if (auto x = std::get_if<float>(&d)) {
        if (Fill f = integerOfReal(*x, &n); f != Fill::Done) return f;
      } else return Fill::Other;
      // A bit holds 0 and 1; the server would make any other number 1 (a Yes/No's -1 is true).
      if (p.sqlType == SQL_BIT && n != 0 && n != 1 && !std::holds_alternative<bool>(d)) return Fill::Inexact;
      if (p.asText) {
        auto t = digits(n);
        return put(t.data(), t.size());
      }
      return put(&n, sizeof n);
    }
    case Family::Real: {
      double x;
      if (auto f = std::get_if<float>(&d)) x = *f;
      else if (auto f = std::get_if<double>(&d)) x = *f;
      else if (auto i = std::get_if<int16_t>(&d)) x = *i;
      else if (auto i = std::get_if<int32_t>(&d)) x = *i;
      else if (auto i = std::get_if<int64_t>(&d)) {
        x = static_cast<double>(*i);
        if (x >= 9.2e18 || static_cast<int64_t>(x) != *i) return Fill::Inexact;
      } else return Fill::Other;
      if (p.sqlType == SQL_REAL && std::isfinite(x) && static_cast<double>(static_cast<float>(x)) != x)
        return Fill::Inexact;
      if (p.asText) {
        // The shortest text that reads back as the same double.
        auto t = p.sqlType == SQL_REAL ? digits(static_cast<float>(x)) : digits(x);
        return put(t.data(), t.size());
      }
      return put(&x, sizeof x);
    }
    case Family::Decimal: {
      std::string_view t;
      if (auto dec = std::get_if<Decimal>(&d)) t = dec->text;
      else if (auto x = std::get_if<double>(&d)) {
        if (!std::isfinite(*x)) return Fill::Inexact;
        t = realText(*x, buf);
      } else if (auto x = std::get_if<float>(&d)) {
        if (!std::isfinite(*x)) return Fill::Inexact;
        t = realText(*x, buf);
      } else if (auto i = std::get_if<int16_t>(&d)) t = digits(*i);
      else if (auto i = std::get_if<int32_t>(&d)) t = digits(*i);
      else if (auto i = std::get_if<int64_t>(&d)) t = digits(*i);
      else return Fill::Other;
      std::string_view fitted;
      if (Fill f = decimalForColumn(t, p.size, p.digits, &fitted); f != Fill::Done) return f;
      return put(fitted.data(), fitted.size());
    }
    case Family::Timestamp:
    case Family::Date: {
      auto dt = std::get_if<DateTime>(&d);
      if (!dt) return Fill::Other;
      const bool date = static_cast<Family>(p.family) == Family::Date;
      if (date && (dt->hour || dt->minute || dt->second)) return Fill::Inexact;
      // A column of fewer than 19 characters (smalldatetime) keeps no seconds.
      if (!date && p.size && p.size < 19 && dt->second) return Fill::Inexact;
      if (p.asText) {
        size_t n = dateTimeText(*dt, date, buf);
        if (n == 0) return Fill::Other;
        return put(buf, n);
      }
      if (date) {
        SQL_DATE_STRUCT ds{static_cast<SQLSMALLINT>(dt->year), static_cast<SQLUSMALLINT>(dt->month),
                           static_cast<SQLUSMALLINT>(dt->day)};
        return put(&ds, sizeof ds);
      }
      SQL_TIMESTAMP_STRUCT ts{};
      ts.year = static_cast<SQLSMALLINT>(dt->year);
      ts.month = static_cast<SQLUSMALLINT>(dt->month);
      ts.day = static_cast<SQLUSMALLINT>(dt->day);
      ts.hour = static_cast<SQLUSMALLINT>(dt->hour);
      ts.minute = static_cast<SQLUSMALLINT>(dt->minute);
      ts.second = static_cast<SQLUSMALLINT>(dt->second);
      return put(&ts, sizeof ts);
    }
    case Family::Binary: {
      auto b = std::get_if<Bytes>(&d);
      if (!b) return Fill::Other;
      return put(b->data.data(), b->data.size());
    }
    case Family::Text: {
      thread_local std::u16string t;
      if (auto text = std::get_if<std::string>(&d)) {
        if (text->find('\0') != std::string::npos) throwNulInText();
        toUtf16(*text, t);
      } else if (auto b = std::get_if<bool>(&d)) {
        // psqlODBC describes a boolean column as text: a Yes/No goes as the digit its bit takes.
        t.assign(1, *b ? u'1' : u'0');
      } else if (std::holds_alternative<Bytes>(d)) {
        return Fill::Other;
      } else {
        // Numbers and dates as their exact text, where SQL Server would keep 6 digits of a
        // double and only the minutes of a date.
        std::string_view text;
        std::string owned;
        if (auto dec = std::get_if<Decimal>(&d)) text = dec->text;
        else if (auto x = std::get_if<double>(&d)) text = realText(*x, buf);
        else text = owned = v.toText();
        t.resize(text.size());
        for (size_t i = 0; i < text.size(); ++i) t[i] = static_cast<unsigned char>(text[i]);
      }
      return put(t.data(), t.size() * 2);
    }
  }
}

// Sends the values of long-data parameters once the driver asks for them. The driver names each
// by the buffer it is bound to.
SQLRETURN putLongData(CachedStatement& st, SQLRETURN rc) {
  SQLHSTMT stmt = st.handle.get();
  while (rc == SQL_NEED_DATA) {
    SQLPOINTER token = nullptr;
    rc = SQLParamData(stmt, &token);
    if (rc != SQL_NEED_DATA) break;
    ParamSlot* p = nullptr;
    for (auto& slot : st.params)
      if (slot.buffer.data() == token) p = &slot;
    if (!p) return SQL_ERROR;
    // Pieces keep each call's size bounded; an empty value still needs one call.
    const size_t kPiece = 1 << 20;
    const std::vector<char>& value = p->longValue;
    size_t at = 0;
    do {
      size_t n = std::min(kPiece, value.size() - at);
      if (p->ctype == SQL_C_WCHAR) n &= ~size_t{1};
      SQLRETURN put = SQLPutData(stmt, const_cast<char*>(value.data()) + at, static_cast<SQLLEN>(n));
      if (!SQL_SUCCEEDED(put)) return put;
      at += n;
    } while (at < value.size());
  }
  return rc;
}

CachedStatement& cachedStatement(OdbcState& s, const std::string& sql, size_t parameters) {
  auto it = s.statements.find(sql);
  if (it != s.statements.end()) return it->second;
  CachedStatement st;
  st.handle = newStatement(s);
  SQLHSTMT h = st.handle.get();
  std::u16string w = wide(sql);
  check(SQLPrepareW(h, wptr(w), static_cast<SQLINTEGER>(w.size())), SQL_HANDLE_STMT, h);
  // Sized once: the driver keeps the addresses of these buffers and indicators.
  st.params.resize(parameters);
  return s.statements.emplace(sql, std::move(st)).first->second;
}

class OdbcPrepared : public Prepared {
 public:
  OdbcPrepared(std::shared_ptr<OdbcState> state, std::string sql)
      : state_(std::move(state)), sql_(std::move(sql)) {}

  std::unique_ptr<Cursor> run(const std::vector<Value>& parameters) override {
    auto s = state_.lock();
    if (!s) throwConnectionClosed();
    // FreeTDS refuses a narrow key with a character outside the server's code page (and leaves
    // the connection busy), so such a key goes wide. Against a code-page column the server
    // converts it as it converts a literal, as in the insert that stored it; against a Unicode
    // column it stays as it is, as the column keeps it.
    if (!s->postgres) {
      auto isWide = [&](const Value& v) {
        auto text = std::get_if<std::string>(&v.data());
        return text && !isAscii(*text);
      };
      // Marked only when a key is wide, so that the usual lookup allocates nothing here.
      for (const Value& v : parameters)
        if (isWide(v)) {
          std::vector<bool> wide(parameters.size()), converted(parameters.size());
          for (size_t i = 0; i < parameters.size(); ++i) {
            wide[i] = isWide(parameters[i]);
            converted[i] = wide[i] && comparesWithCodePage(i);
          }
          return runConverted(*s, parameters, wide, converted);
        }
    }
    CachedStatement& st = cachedStatement(*s, sql_, parameters.size());
    SQLHSTMT stmt = st.handle.get();
    // No cursor is open here: the previous run's cursor closed it when its row set closed.
    // Key texts go as narrow text, the way a quoted literal would, so an index can still seek.
    for (size_t i = 0; i < parameters.size(); ++i) {
      if (auto text = std::get_if<std::string>(&parameters[i].data())) setKeyText(st, i, *text);
      else setKeyText(st, i, parameters[i].toText());
    }
    Running running(*s);
    SQLRETURN rc = SQLExecute(stmt);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      described_.reset();
      failAndDrop(*s, st, running);
    }
    // The result's shape does not change between runs; describing it every row costs.
    if (!described_) described_ = std::make_shared<const std::vector<ColumnInfo>>(OdbcCursor::describe(stmt));
    return std::make_unique<OdbcCursor>(s, stmt, Handle(), described_);
  }

 private:
  std::unique_ptr<Cursor> runConverted(OdbcState& s, const std::vector<Value>& parameters,
                                       const std::vector<bool>& wide,
                                       const std::vector<bool>& converted) {
    CachedStatement& st = cachedStatement(s, serverConverted(sql_, converted), parameters.size());
    SQLHSTMT stmt = st.handle.get();
    for (size_t i = 0; i < parameters.size(); ++i) {
      auto text = std::get_if<std::string>(&parameters[i].data());
      setText(st, i, text ? *text : parameters[i].toText(), wide[i] ? SQL_WVARCHAR : SQL_VARCHAR);
    }
    Running running(s);
    SQLRETURN rc = SQLExecute(stmt);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) failAndDrop(s, st, running);
    auto described = std::make_shared<const std::vector<ColumnInfo>>(OdbcCursor::describe(stmt));
    return std::make_unique<OdbcCursor>(state_.lock(), stmt, Handle(), described);
  }

  std::weak_ptr<OdbcState> state_;
  std::string sql_;
  std::shared_ptr<const std::vector<ColumnInfo>> described_;
};

/// What the connecting thread and the waiting caller share.
struct Attempt {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool abandoned = false;
  Handle env;
  Handle dbc;
  bool ok = false;
  std::string error;
  std::string errorState;
  // The connection string (it holds the password) and the password itself, for scrubbing the
  // driver's words: wiped by the connecting thread as soon as it is done with them.
  std::u16string connectionString;
  std::string secret;
  ServerAddress server;              // where the connection string leads, when known
  std::vector<OpenSocket> sockets;  // the TCP sockets the connect opened to it
};

}  // namespace

namespace {

std::string infoText(SQLHDBC dbc, SQLUSMALLINT what) {
  SQLWCHAR buf[256];
  SQLSMALLINT len = 0;
  if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, what, buf, sizeof buf, &len))) fail(SQL_HANDLE_DBC, dbc);
  len = std::min<SQLSMALLINT>(len / 2, 255);
  return toUtf8(std::u16string(reinterpret_cast<char16_t*>(buf), static_cast<size_t>(len)));
}

}  // namespace

class OdbcBackend::Impl {
 public:
  std::shared_ptr<OdbcState> state;
  int commandTimeout = kCommandTimeoutSeconds;
};

namespace {

// A server that vanishes without a word is noticed in under a minute. psqlODBC reads these
// keywords; FreeTDS ignores them and sets its own (idle 40 s, probes every 2 s).
constexpr std::u16string_view kKeepalives = u";KeepaliveTime=30;KeepaliveInterval=5";

void wipe(std::u16string& s) noexcept {
  std::fill(s.begin(), s.end(), u'\0');
  s.clear();
}
void wipe(std::string& s) noexcept {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

}  // namespace

OdbcBackend::OdbcBackend() : impl_(std::make_unique<Impl>()) {}
OdbcBackend::~OdbcBackend() { close(); }

void OdbcBackend::open(const std::string& odbcString, const std::string& password, int timeoutSeconds,
                       const ServerAddress& server) {
  auto attempt = std::make_shared<Attempt>();
  attempt->server = server;
  SQLHANDLE env = SQL_NULL_HANDLE;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
    throwNoDriverManager();
  attempt->env = Handle(SQL_HANDLE_ENV, env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLHANDLE dbc = SQL_NULL_HANDLE;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) fail(SQL_HANDLE_ENV, env);
  attempt->dbc = Handle(SQL_HANDLE_DBC, dbc);
  if (timeoutSeconds > 0) {
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeoutSeconds)), 0);
  }

  // The driver may overrun its login timeout (an instance lookup, a silent server), so the
  // connect runs on a thread of its own and the caller waits only as long as the timeout says.
  // Sized first, so that appending moves nothing and leaves no copy behind.
  attempt->connectionString.reserve(odbcString.size() + kKeepalives.size());
  toUtf16(odbcString, attempt->connectionString);
  attempt->connectionString += kKeepalives;
  attempt->secret = password;
  std::thread worker([attempt] {
    std::u16string& w = attempt->connectionString;
    std::vector<OpenSocket> before = tcpSockets();
    // The completed string the driver would write back holds the password too: not asked for.
    SQLRETURN rc = SQLDriverConnectW(attempt->dbc.get(), nullptr, reinterpret_cast<SQLWCHAR*>(w.data()),
                                     static_cast<SQLSMALLINT>(w.size()), nullptr, 0, nullptr,
                                     SQL_DRIVER_NOPROMPT);
    wipe(w);
    std::vector<OpenSocket> mine = connectionSockets(before, attempt->server);
    std::lock_guard<std::mutex> lock(attempt->mutex);
    attempt->ok = SQL_SUCCEEDED(rc);
    attempt->sockets = std::move(mine);
    if (!attempt->ok)
      attempt->error = diagnostics(SQL_HANDLE_DBC, attempt->dbc.get(), attempt->secret, &attempt->errorState);
    wipe(attempt->secret);
    attempt->finished = true;
    if (attempt->abandoned) {
      attempt->dbc.reset();
      attempt->env.reset();
    }
    attempt->done.notify_all();
  });
  worker.detach();

  std::unique_lock<std::mutex> lock(attempt->mutex);
  if (timeoutSeconds > 0) {
    auto limit = std::chrono::milliseconds(timeoutSeconds * 1000 + 500);
    if (!attempt->done.wait_for(lock, limit, [&] { return attempt->finished; })) {
      attempt->abandoned = true;
      throwLoginTimeout(timeoutSeconds);
    }
  } else {
    attempt->done.wait(lock, [&] { return attempt->finished; });
  }
  if (!attempt->ok) throwFailure(attempt->error, attempt->errorState);
  auto state = std::make_shared<OdbcState>();
  state->env = std::move(attempt->env);
  state->dbc = std::move(attempt->dbc);
  state->commandTimeout = impl_->commandTimeout;
  state->watchdog = std::make_unique<Watchdog>();
  state->watchdog->watchSockets(std::move(attempt->sockets));
  state->postgres = infoText(state->dbc.get(), SQL_DBMS_NAME).find("PostgreSQL") != std::string::npos;
  impl_->state = std::move(state);
}

void OdbcBackend::commandTimeout(int seconds) {
  impl_->commandTimeout = seconds;
  if (!impl_->state) return;
  impl_->state->commandTimeout = seconds;
  for (auto& [sql, st] : impl_->state->statements)
    SQLSetStmtAttr(st.handle.get(), SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(std::max(seconds, 0))), 0);
}

std::unique_ptr<Cursor> OdbcBackend::query(const std::string& sql) {
  OdbcState& s = state();
  Handle stmt = newStatement(s);
  SQLHSTMT h = stmt.get();
  std::u16string w = wide(sql);
  Running running(s);
  SQLRETURN rc = SQLExecDirectW(h, wptr(w), static_cast<SQLINTEGER>(w.size()));
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw running.failure(h);
  return std::make_unique<OdbcCursor>(impl_->state, h, std::move(stmt));
}

std::unique_ptr<Prepared> OdbcBackend::prepare(const std::string& sql) {
  state();
  return std::make_unique<OdbcPrepared>(impl_->state, sql);
}

namespace {

// INSERT INTO t (a, b) VALUES (?, ?), (?, ?), ... for that many rows.
std::string insertSql(const std::string& table, const std::vector<const ColumnInfo*>& columns, size_t rows) {
  if (columns.empty()) return "INSERT INTO " + quoteIdentifier(table, true) + " DEFAULT VALUES";
  std::string sql = "INSERT INTO " + quoteIdentifier(table, true) + " (";
  std::string marks = "(";
  for (size_t i = 0; i < columns.size(); ++i) {
    sql += (i ? ", " : "") + quoteIdentifier(columns[i]->name, false);
    marks += i ? ", ?" : "?";
  }
  marks += ")";
  sql += ") VALUES " + marks;
  for (size_t r = 1; r < rows; ++r) sql += ", " + marks;
  return sql;
}

CachedStatement& insertStatement(OdbcState& s, const std::string& table,
                                 const std::vector<const ColumnInfo*>& columns, size_t rows) {
  LastInsert& last = s.lastInsert;
  bool same = last.statement && last.rows == rows && last.table == table &&
              last.columns.size() == columns.size();
  for (size_t i = 0; same && i < columns.size(); ++i) same = last.columns[i] == columns[i]->name;
  if (same) return *last.statement;
  CachedStatement& st = cachedStatement(s, insertSql(table, columns, rows), rows * columns.size());
  last.table = table;
  last.columns.clear();
  for (auto* c : columns) last.columns.push_back(c->name);
  last.rows = rows;
  last.statement = &st;
  return st;
}

// Rows a trigger returns would leave the connection busy for the next lookup; an error raised
// after them is the insert's own.
SQLRETURN drainInsert(SQLHSTMT stmt) {
  for (;;) {
    SQLRETURN rc = SQLMoreResults(stmt);
    if (rc == SQL_NO_DATA) return SQL_SUCCESS;
    if (!SQL_SUCCEEDED(rc)) return rc;
  }
}

// A row whose values do not fit its columns' bindings goes once in a statement of its own,
// each value bound as its own type, so the cached statement keeps its bindings.
void insertAsValues(OdbcState& s, const std::string& sql, const std::vector<const ColumnInfo*>& columns,
                    const std::vector<const Value*>& values) {
  CachedStatement st;
  st.handle = newStatement(s);
  SQLHSTMT h = st.handle.get();
  st.params.resize(values.size());
  for (size_t i = 0; i < values.size(); ++i) setValue(st, i, *values[i], *columns[i % columns.size()]);
  std::u16string w = wide(sql);
  Running running(s);
  SQLRETURN rc = SQLExecDirectW(h, wptr(w), static_cast<SQLINTEGER>(w.size()));
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) rc = drainInsert(h);
  if (!SQL_SUCCEEDED(rc))
    throw writingFailure(running, h, values.size() / std::max<size_t>(columns.size(), 1));
}

void runInsert(OdbcState& s, const std::string& table, const std::vector<const ColumnInfo*>& columns,
               size_t rows, const std::vector<const Value*>& values) {
  CachedStatement& st = insertStatement(s, table, columns, rows);
  SQLHSTMT stmt = st.handle.get();
  bool fits = true;
  // Every value is looked at, so that none reaches the server's conversions inexact.
  for (size_t i = 0; i < values.size(); ++i) {
    ParamSlot& p = st.params.at(i);
    const ColumnInfo& column = *columns[i % columns.size()];
    if (!p.columnShaped) bindForColumn(p, stmt, i, column, s.postgres);
    Fill f = fillForColumn(p, *values[i]);
    if (f == Fill::Inexact) throwInexactValue(values[i]->toText(), column.name);
    fits = fits && f == Fill::Done;
  }
  if (!fits) return insertAsValues(s, insertSql(table, columns, rows), columns, values);
  // Every run reads its results to the end, so there is no cursor to close before the next.
  Running running(s);
  SQLRETURN rc = putLongData(st, SQLExecute(stmt));
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) rc = drainInsert(stmt);
  if (!SQL_SUCCEEDED(rc)) {
    Error why = writingFailure(running, stmt, rows);
    dropStatement(s, st);
    throw why;
  }
}

}  // namespace

void OdbcBackend::insert(const std::string& table, const std::vector<const ColumnInfo*>& columns,
                         const std::vector<const Value*>& values) {
  runInsert(state(), table, columns, 1, values);
}

void OdbcBackend::insertRows(const std::string& table, const std::vector<const ColumnInfo*>& columns,
                             const std::vector<const std::vector<Value>*>& rows) {
  if (rows.empty()) return;
  std::vector<const Value*> values;
  values.reserve(rows.size() * columns.size());
  for (auto* row : rows)
    for (size_t i = 0; i < columns.size(); ++i) values.push_back(&(*row)[i]);
  runInsert(state(), table, columns, rows.size(), values);
}

void OdbcBackend::execute(const std::string& sql) { query(sql); }

namespace {

std::string lockResource(OdbcState& s, const std::string& name) {
  return "importa-tabelas/" + infoText(s.dbc.get(), SQL_DATABASE_NAME) + "/" + name;
}

}  // namespace

bool OdbcBackend::lockForSession(const std::string& name, int waitSeconds,
                                 const std::function<bool()>& keepWaiting) {
  OdbcState& s = state();
  const std::string resource = lockResource(s, name);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
  // Short attempts, so that the caller may stop waiting between two; no server-side wait
  // outlives its attempt. Held by the session, so that autocommit does not release it.
  constexpr int kAttemptMilliseconds = 200;
  auto attempt = !s.postgres
                     ? prepare(
                           "DECLARE @r int; EXEC @r = sp_getapplock @Resource = ?, @LockMode = "
                           "'Exclusive', @LockOwner = 'Session', @LockTimeout = " +
                           std::to_string(kAttemptMilliseconds) + "; SELECT @r")
                     : prepare(
                           "SELECT CASE WHEN pg_try_advisory_lock(hashtextextended(?, 0)) "
                           "THEN 0 ELSE -1 END");
  std::vector<Value> row;
  for (;;) {
    auto cursor = attempt->run({Value(resource)});
    bool granted = cursor->next(row) && !row.at(0).IsNull() && std::stoi(row.at(0).toText()) >= 0;
    cursor.reset();
    if (granted) return true;
    if (std::chrono::steady_clock::now() >= deadline) throwImportRunning();
    if (keepWaiting && !keepWaiting()) return false;
    if (s.postgres) std::this_thread::sleep_for(std::chrono::milliseconds(kAttemptMilliseconds));
  }
}

std::vector<std::vector<std::string>> OdbcBackend::indexColumns(const std::string& table) {
  OdbcState& s = state();
  // The catalog keeps an unquoted name the way the server folds it.
  SQLUSMALLINT folding = 0;
  if (!SQL_SUCCEEDED(
          SQLGetInfoW(s.dbc.get(), SQL_IDENTIFIER_CASE, &folding, sizeof folding, nullptr)))
    fail(SQL_HANDLE_DBC, s.dbc.get());
  std::string name = table;
  for (char& c : name) {
    if (folding == SQL_IC_LOWER && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (folding == SQL_IC_UPPER && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  Handle stmt = newStatement(s);
  SQLHSTMT h = stmt.get();
  std::u16string w = wide(name);
  Running running(s);
  SQLRETURN rc = SQLStatisticsW(h, nullptr, 0, nullptr, 0, wptr(w),
                                static_cast<SQLSMALLINT>(w.size()), SQL_INDEX_ALL, SQL_QUICK);
  if (!SQL_SUCCEEDED(rc)) throw running.failure(h);
  OdbcCursor cursor(impl_->state, h, std::move(stmt));
  // Columns 6 to 9: INDEX_NAME, TYPE, ORDINAL_POSITION, COLUMN_NAME; rows come by index, then
  // by position.
  std::vector<std::vector<std::string>> indexes;
  std::string current;
  std::vector<Value> r;
  while (cursor.next(r)) {
    if (r.size() < 9 || r[5].IsNull() || r[8].IsNull() ||
        r[6].toText() == std::to_string(SQL_TABLE_STAT))
      continue;
    const std::string index = r[5].toText();
    if (indexes.empty() || index != current || r[7].toText() == "1") indexes.emplace_back();
    current = index;
    indexes.back().push_back(r[8].toText());
  }
  return indexes;
}

void OdbcBackend::unlockForSession(const std::string& name) {
  OdbcState& s = state();
  auto release = prepare(!s.postgres ? "DECLARE @r int; EXEC @r = sp_releaseapplock @Resource = ?, "
                                       "@LockOwner = 'Session'; SELECT @r"
                                     : "SELECT pg_advisory_unlock(hashtextextended(?, 0))");
  auto cursor = release->run({Value(lockResource(s, name))});
  std::vector<Value> row;
  while (cursor->next(row)) {
  }
}

size_t OdbcBackend::parameterLimit() {
  return state().postgres ? kMaxParametersPsqlOdbc : kMaxParameters;
}

void OdbcBackend::close() noexcept {
  if (impl_ && impl_->state) {
    impl_->state->statements.clear();
    impl_->state.reset();
  }
}

OdbcState& OdbcBackend::state() {
  if (!impl_->state) throwConnectionClosed();
  return *impl_->state;
}

}  // namespace store::detail
