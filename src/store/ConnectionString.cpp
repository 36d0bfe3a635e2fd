#include "ConnectionString.h"

#include <charconv>

#include "Text.h"

namespace store {

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// A value that would end its pair early, or read as a quoted one, goes in quotes; every
// other value is written exactly as typed.
bool needsQuotes(const std::string& v, bool odbc) {
  if (v.find(';') != std::string::npos) return true;
  // Braces are ODBC's quotes; a leading quote mark would read as OLE DB's.
  if (odbc)
    return v.find_first_of("{}") != std::string::npos ||
           (!v.empty() && (v.front() == ' ' || v.front() == '"' || v.front() == '\''));
  return !v.empty() && (v.front() == '"' || v.front() == '\'' || v.front() == '{');
}

std::string oledbQuote(const std::string& v) {
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Some drivers keep braces they did not need as part of the value, so only quote when needed.
std::string odbcValue(const std::string& v) {
  bool edges = !v.empty() && (v.front() == ' ' || v.back() == ' ');
  return needsQuotes(v, true) || edges ? odbcQuote(v) : v;
}
std::string sourceValue(const std::string& v) { return odbcValue(v); }
std::string targetValue(const std::string& v) { return needsQuotes(v, false) ? oledbQuote(v) : v; }

std::string trimSpaces(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

std::string sourceConnectionString(const std::string& folderPath, const std::string& fileName) {
  return "Driver={Microsoft Access Driver (*.mdb)};DBQ=" +
         sourceValue(folderPath + kSeparator + fileName) + ";DefaultDir=" + sourceValue(folderPath) +
         ";DriverId=281;FIL=MS Access;MaxBufferSize=2048;PageTimeout=5;UID=admin;";
}

std::string targetConnectionString(const std::string& login, const std::string& companyCode,
                                   const std::string& serverName) {
  return "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=" + targetValue(login) +
         ";Initial Catalog=" + targetValue(companyCode) + ";Data Source=" + targetValue(serverName);
}

std::string odbcQuote(const std::string& value) {
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

bool ConnectionProperties::parse(const std::string& text, ConnectionProperties* out,
                                 std::string* err, bool odbcSyntax) {
  out->pairs_.clear();
  if (text.find('\0') != std::string::npos) {
    *err = "A cadeia de ligação contém um carácter nulo.";
    return false;
  }
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    size_t eq = text.find('=', i);
    size_t semi = text.find(';', i);
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      if (trimSpaces(text.substr(i, semi == std::string::npos ? n - i : semi - i)).empty()) {
        if (semi == std::string::npos) break;
        i = semi + 1;
        continue;
      }
      *err = "A cadeia de ligação não é válida.";
      return false;
    }
    std::string key = trimSpaces(text.substr(i, eq - i));
    i = eq + 1;
    std::string value;
    size_t v = i;
    while (v < n && text[v] == ' ') ++v;
    bool quoted = v < n && (text[v] == '{' || (!odbcSyntax && (text[v] == '"' || text[v] == '\'')));
    if (quoted) {
      char open = text[v];
      char close = open == '{' ? '}' : open;
      size_t p = v + 1;
      bool closed = false;
      while (p < n) {
        if (text[p] == close) {
          if (p + 1 < n && text[p + 1] == close) { value += close; p += 2; continue; }
          closed = true;
          ++p;
          break;
        }
        value += text[p++];
      }
      while (p < n && text[p] == ' ') ++p;
      if (!closed || (p < n && text[p] != ';')) {
        *err = "A cadeia de ligação não é válida.";
        return false;
      }
      i = p < n ? p + 1 : n;
    } else {
      size_t end = text.find(';', i);
      value = text.substr(i, end == std::string::npos ? n - i : end - i);
      i = end == std::string::npos ? n : end + 1;
    }
    if (key.empty()) {
      *err = "A cadeia de ligação não é válida.";
      return false;
    }
    out->pairs_.emplace_back(key, value);
  }
  return true;
}

std::optional<std::string> ConnectionProperties::get(const std::string& key) const {
  std::optional<std::string> found;
  for (auto& [k, v] : pairs_)
    if (detail::equalsNoCase(k, key)) found = v;
  return found;
}

bool parseDataSource(const std::string& dataSource, ServerAddress* out, std::string* err) {
  *out = ServerAddress{};
  std::string s = dataSource;
  size_t comma = s.find(',');
  if (comma != std::string::npos) {
    std::string port = trimSpaces(s.substr(comma + 1));
    int value = 0;
    auto r = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || r.ec != std::errc() || r.ptr != port.data() + port.size() || value < 1 ||
        value > 65535) {
      *err = "O porto do servidor não é válido.";
      return false;
    }
    out->port = value;
    s = s.substr(0, comma);
  }
  size_t slash = s.find('\\');
  if (slash != std::string::npos) {
    out->instance = s.substr(slash + 1);
    s = s.substr(0, slash);
  }
  out->host = s;
  return true;
}

bool translateTarget(const ConnectionProperties& props, const std::string& password,
                     const std::string& driver, std::string* odbc, std::string* err) {
  ServerAddress address;
  if (!parseDataSource(props.get("Data Source").value_or(""), &address, err)) return false;
  if (trimSpaces(address.host).empty()) {
    *err = "O servidor SQL Server não existe ou o acesso foi negado.";
    return false;
  }
  std::string host = address.host;
  if (!address.instance.empty() && !address.port) host += "\\" + address.instance;
  std::string s = "Driver=" + odbcValue(driver) + ";Server=" + odbcValue(host);
  // A bare host is SQL Server's default instance, on its well-known port.
  if (address.port) s += ";Port=" + std::to_string(*address.port);
  else if (address.instance.empty()) s += ";Port=1433";
  s += ";Database=" + odbcValue(props.get("Initial Catalog").value_or(""));
  s += ";UID=" + odbcValue(props.get("User ID").value_or(""));
  s += ";PWD=" + odbcValue(password);
  if (detail::asciiLower(driver).find("freetds") != std::string::npos) {
    // A pinned version skips the negotiation that ignores the login timeout.
    s += ";TDS_Version=7.4;ClientCharset=UTF-8";
  }
  *odbc = s;
  return true;
}

}  // namespace store
