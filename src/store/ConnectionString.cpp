// Quoting values into connection strings and reading a server's address.
#include "ConnectionString.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include "Error.h"
#include "Text.h"

namespace store {

namespace {

// The home directory of the user the program runs as, from the password database.
std::optional<std::string> passwordDatabaseHome() {
#ifndef _WIN32
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(4096);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir)
    return std::string(found->pw_dir);
#endif
  return std::nullopt;
}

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

// FreeTDS before 1.4 (this platform's) reads a braced value raw up to the first "};", while
// later versions undo doubled braces. So a value goes bare where both read it alike, braced
// raw otherwise, and one holding "};" cannot be sent: the older reading would end it there.
bool freetdsValue(const std::string& v, const char* what, std::string* out, std::string* err) {
  if (v.find(';') == std::string::npos && (v.empty() || v.front() != '{')) {
    *out = v;
    return true;
  }
  if (v.find("};") != std::string::npos) {
    *err = unsendableValueText(what);
    return false;
  }
  *out = "{" + v + "}";
  return true;
}
std::string targetValue(const std::string& v) { return needsQuotes(v, false) ? oledbQuote(v) : v; }

}  // namespace

std::string sourceConnectionString(const std::string& folderPath, const std::string& fileName) {
  return "Driver={Microsoft Access Driver (*.mdb)};DBQ=" +
         sourceValue(folderPath + kSeparator + fileName) +
         ";DefaultDir=" + sourceValue(folderPath) +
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
          if (p + 1 < n && text[p + 1] == close) {
            value += close;
            p += 2;
            continue;
          }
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
    if (equalsNoCase(k, key)) found = v;
  return found;
}

bool parseDataSource(const std::string& dataSource, ServerAddress* out, std::string* err) {
  *out = ServerAddress{};
  std::string s = trimSpaces(dataSource);
  // A SQL Server client's protocol prefix; TCP is the only one that reaches this machine.
  if (s.size() >= 4 && equalsNoCase(s.substr(0, 4), "tcp:")) s = trimSpaces(s.substr(4));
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
    s = trimSpaces(s.substr(0, comma));
  }
  size_t slash = s.find('\\');
  if (slash != std::string::npos) {
    out->instance = s.substr(slash + 1);
    s = s.substr(0, slash);
  }
  if (s == "." || equalsNoCase(s, "(local)")) s = "127.0.0.1";
  out->host = s;
  return true;
}

TargetSettings TargetSettings::fromEnvironment(const std::string& driver) {
  TargetSettings t;
  t.driver = driver;
  if (const char* a = std::getenv("IMPORTA_SQLOLEDB_ATTRIBUTES")) t.attributes = a;
  // FreeTDS's own order: its variables, the user's file, the system's. It finds the user's
  // home in the password database, whatever $HOME says.
  if (const char* f = std::getenv("FREETDSCONF")) t.freetdsConf.push_back(f);
  if (const char* d = std::getenv("FREETDS"))
    t.freetdsConf.push_back(std::string(d) + "/etc/freetds.conf");
  if (auto home = passwordDatabaseHome()) t.freetdsConf.push_back(*home + "/.freetds.conf");
  t.freetdsConf.push_back("/etc/freetds/freetds.conf");
  return t;
}

bool isFreetdsEntry(const std::string& name, const std::vector<std::string>& files) {
  if (name.empty() || equalsNoCase(name, "global")) return false;
  for (const auto& path : files) {
    std::ifstream f(path);
    for (std::string line; std::getline(f, line);) {
      size_t b = line.find_first_not_of(" \t");
      if (b == std::string::npos || line[b] != '[') continue;
      size_t e = line.find(']', b);
      if (e == std::string::npos) continue;
      if (equalsNoCase(trimSpaces(line.substr(b + 1, e - b - 1)), name)) return true;
    }
  }
  return false;
}

bool checkAttributes(const std::string& attributes, ConnectionProperties* out, std::string* err) {
  // Keys that would carry a password or choose another server, database, login or driver.
  static const char* const kRefused[] = {
      "PWD",  "Password", "Server", "Servername", "Address", "Host",     "Database",          "UID",
      "User", "Port",     "Driver", "DSN",        "FILEDSN", "SAVEFILE", "Trusted_Connection"};
  if (!ConnectionProperties::parse(attributes, out, err, true)) {
    *err = "IMPORTA_SQLOLEDB_ATTRIBUTES não é uma lista válida de atributos (chave=valor;...).";
    return false;
  }
  for (const auto& [key, value] : out->pairs()) {
    for (char c : key) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != ' ') {
        *err = "IMPORTA_SQLOLEDB_ATTRIBUTES tem uma chave inválida.";
        return false;
      }
    }
    // Drivers differ on braces inside values; none of the attributes this is for needs them.
    if (value.find_first_of("{}") != std::string::npos) {
      *err = "IMPORTA_SQLOLEDB_ATTRIBUTES: o valor de " + key + " não pode ter chavetas.";
      return false;
    }
    for (const char* refused : kRefused) {
      if (equalsNoCase(key, refused)) {
        *err = "IMPORTA_SQLOLEDB_ATTRIBUTES não pode definir " + std::string(refused) +
               ": o servidor, a base de dados, o utilizador e a password vêm da ligação.";
        return false;
      }
    }
  }
  return true;
}

bool translateTarget(const ConnectionProperties& props, const std::string& password,
                     const TargetSettings& settings, std::string* odbc, std::string* err) {
  ConnectionProperties extra;
  if (!checkAttributes(settings.attributes, &extra, err)) return false;
  const std::string& driver = settings.driver;
  // unixODBC copies the name into a buffer of that many characters, and aborts past its end.
  if (detail::toUtf16(driver).size() > kMaxDriverNameLength) {
    *err = driverNameTooLongText(kMaxDriverNameLength);
    return false;
  }
  const bool freetds = asciiLower(driver).find("freetds") != std::string::npos;
  bool refused = false;
  auto value = [&](const std::string& v, const char* what) {
    if (!freetds) return odbcValue(v);
    std::string out;
    if (!refused && !freetdsValue(v, what, &out, err)) refused = true;
    return out;
  };
  const std::string dataSource = trimSpaces(props.get("Data Source").value_or(""));
  std::string s = "Driver=" + odbcValue(driver);
  // An administrator's freetds.conf entry keeps its own host, port, version and encryption.
  const bool entry = freetds && isFreetdsEntry(dataSource, settings.freetdsConf);
  if (entry) {
    s += ";Servername=" + value(dataSource, "Server");
  } else {
    ServerAddress address;
    if (!parseDataSource(dataSource, &address, err)) return false;
    if (trimSpaces(address.host).empty()) {
      *err = "O servidor SQL Server não existe ou o acesso foi negado.";
      return false;
    }
    std::string host = address.host;
    if (!address.instance.empty() && !address.port) host += "\\" + address.instance;
    s += ";Server=" + value(host, "Server");
    // A bare host is SQL Server's default instance, on its well-known port.
    if (address.port)
      s += ";Port=" + std::to_string(*address.port);
    else if (address.instance.empty())
      s += ";Port=1433";
  }
  s += ";Database=" + value(props.get("Initial Catalog").value_or(""), "Empresa");
  s += ";UID=" + value(props.get("User ID").value_or(""), "Login");
  s += ";PWD=" + value(password, "Password");
  if (freetds) {
    // A pinned version skips the negotiation that ignores the login timeout; an entry or the
    // attribute setting may choose its own.
    if (!entry && !extra.get("TDS_Version")) s += ";TDS_Version=7.4";
    if (!extra.get("ClientCharset")) s += ";ClientCharset=UTF-8";
  }
  for (const auto& [key, v] : extra.pairs()) s += ";" + key + "=" + value(v, key.c_str());
  // FreeTDS 1.3 ends a braced value at "};" only: one last in the string would keep its brace.
  if (freetds) s += ";";
  if (refused) return false;
  *odbc = s;
  return true;
}

bool translateTarget(const ConnectionProperties& props, const std::string& password,
                     const std::string& driver, std::string* odbc, std::string* err) {
  return translateTarget(props, password, TargetSettings::fromEnvironment(driver), odbc, err);
}

}  // namespace store
