#pragma once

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

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

/// A host, port and instance taken from a SQL Server "Data Source".
struct ServerAddress {
  std::string host;
  std::optional<int> port;
  std::string instance;
};

/// Splits "host", "host,port" or "host\instance"; false with *err on a bad port.
bool parseDataSource(const std::string& dataSource, ServerAddress* out, std::string* err);

/// Quotes an ODBC value in braces, so that ; { } = in it stay part of the value.
std::string odbcQuote(const std::string& value);

/// The ODBC connection string that stands for a SQLOLEDB string with this password.
/// False with *err when the string lacks what a target needs.
bool translateTarget(const ConnectionProperties& props, const std::string& password,
                     const std::string& driver, std::string* odbc, std::string* err);

}  // namespace store
