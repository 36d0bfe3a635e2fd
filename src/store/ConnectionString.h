#pragma once

// Building and reading the source's and the target's connection strings.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace store {

/// The source connection string for an Access file in a folder.
std::string sourceConnectionString(const std::string& folderPath, const std::string& fileName);

/// The target connection string for a login, a company code (its database) and a server.
std::string targetConnectionString(const std::string& login, const std::string& companyCode,
                                   const std::string& serverName);

/// A connection string's keys and values, in the order written.
class ConnectionProperties {
 public:
  /// Parses "key=value;..." with {...} quoting and, unless odbcSyntax, OLE DB's "..." and '...'.
  /// False with *err filled when the string is malformed.
  static bool parse(const std::string& text, ConnectionProperties* out, std::string* err,
                    bool odbcSyntax = false);
  /// The value of a key, matched without regard to case; the last one written wins.
  std::optional<std::string> get(const std::string& key) const;
  /// Every pair, in the order written.
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

/// A host, port and instance taken from a SQL Server "Data Source".
struct ServerAddress {
  std::string host;
  std::optional<int> port;
  std::string instance;
};

/// Splits "host", "host,port", "host\instance" and "tcp:" before any of them; "(local)" and
/// "." stand for this machine. False with *err on a bad port.
bool parseDataSource(const std::string& dataSource, ServerAddress* out, std::string* err);

/// Quotes an ODBC value in braces, so that ; { } = in it stay part of the value.
std::string odbcQuote(const std::string& value);

/// The longest driver name unixODBC holds (its INI_MAX_PROPERTY_VALUE), in UTF-16 units.
inline constexpr size_t kMaxDriverNameLength = 1000;

/// The platform settings that shape the translation, as a provider's registry entries do.
struct TargetSettings {
  std::string driver;                    // the unixODBC driver behind SQLOLEDB
  std::string attributes;                // more driver attributes, "Key=value;..."
  std::vector<std::string> freetdsConf;  // the files FreeTDS reads its server entries from

  /// The driver given, IMPORTA_SQLOLEDB_ATTRIBUTES, and $FREETDSCONF, ~/.freetds.conf and
  /// /etc/freetds/freetds.conf.
  static TargetSettings fromEnvironment(const std::string& driver);
};

/// True when a section of one of the files is named so (without regard to case).
bool isFreetdsEntry(const std::string& name, const std::vector<std::string>& files);

/// Checks the attribute setting: false with *err (naming the key, never a value) when it is
/// malformed or holds a key that sets the password, the server, the database, the login or
/// the driver.
bool checkAttributes(const std::string& attributes, ConnectionProperties* out, std::string* err);

/// The ODBC connection string that stands for a SQLOLEDB string with this password.
/// False with *err when the string lacks what a target needs or a setting is refused.
bool translateTarget(const ConnectionProperties& props, const std::string& password,
                     const TargetSettings& settings, std::string* odbc, std::string* err);
/// The same with the settings of this machine for that driver.
bool translateTarget(const ConnectionProperties& props, const std::string& password,
                     const std::string& driver, std::string* odbc, std::string* err);

}  // namespace store
