// Connection strings written exactly, with values that cannot add or change a key.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "TempDir.h"
#include "store/Connection.h"
#include "store/ConnectionString.h"
#include "store/Error.h"

namespace store {
namespace {

// Checks how connection strings are written, read back and translated for an ODBC driver.
// sourceConnectionString and targetConnectionString build the text, ConnectionProperties::parse
// turns it into keys, and translateTarget turns a parsed target string and a separate password
// into the driver's own string. Many tests make that round trip and compare values key by key,
// while others pin exact text. Most translation tests pass the driver or a TargetSettings
// directly. Two change environment variables of the process and put them back before they end.
TEST(SourceConnectionString, IsWrittenExactly) {
  EXPECT_EQ(sourceConnectionString("/dados/empresa", "vendas.mdb"),
            "Driver={Microsoft Access Driver (*.mdb)};DBQ=/dados/empresa/vendas.mdb;"
            "DefaultDir=/dados/empresa;DriverId=281;FIL=MS Access;MaxBufferSize=2048;"
            "PageTimeout=5;UID=admin;");
}

TEST(SourceConnectionString, AlwaysInsertsTheSeparator) {
  std::string s = sourceConnectionString("/", "a.mdb");
  // The folder "/" already ends in a slash and still gets another before the file name, hence
  // "//a.mdb". DefaultDir keeps the folder as given.
  EXPECT_NE(s.find("DBQ=//a.mdb;DefaultDir=/;"), std::string::npos) << s;
}

TEST(SourceConnectionString, QuotesAPathThatWouldEndItsKey) {
  // Written bare, the semicolon in the folder would end DBQ and start a UID key of its own. The
  // closing brace in the file name tests the quoting itself.
  std::string s = sourceConnectionString("/tmp/a;UID=x", "b}.mdb");
  ConnectionProperties p;
  std::string err;
  ASSERT_TRUE(ConnectionProperties::parse(s, &p, &err)) << err;
  EXPECT_EQ(p.get("DBQ"), "/tmp/a;UID=x/b}.mdb");
  EXPECT_EQ(p.get("DefaultDir"), "/tmp/a;UID=x");
  // The fixed UID is still the one found, so "UID=x" stayed part of the path.
  EXPECT_EQ(p.get("UID"), "admin");
}

TEST(TargetConnectionString, IsWrittenExactly) {
  EXPECT_EQ(targetConnectionString("sa", "Tarvonix0001", "SRV01"),
            "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=sa;"
            "Initial Catalog=Tarvonix0001;Data Source=SRV01");
}

TEST(TargetConnectionString, KeepsSpacesOfLoginAndServer) {
  std::string s = targetConnectionString(" sa ", "Tarvonix0001", " SRV ");
  EXPECT_EQ(s,
            "Provider=SQLOLEDB.1;Persist Security Info=False;User ID= sa ;"
            "Initial Catalog=Tarvonix0001;Data Source= SRV ");
  // Exact text is half of the rule: the parser must not trim the spaces either, or the login sent
  // would differ from the one typed.
  ConnectionProperties p;
  std::string err;
  ASSERT_TRUE(ConnectionProperties::parse(s, &p, &err));
  EXPECT_EQ(p.get("User ID"), " sa ");
  EXPECT_EQ(p.get("Data Source"), " SRV ");
}

// One set of values an operator could type. The login, code and server go into the target string;
// the password stays out of it and is handed to translateTarget.
struct HostileCase {
  const char* name;
  std::string login, code, server, password;
};

// ctest and failure messages show the case by its name, not its bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileTargetValues : public ::testing::TestWithParam<HostileCase> {};

// Whatever the operator types, the target string keeps the same keys with the typed values.
TEST_P(HostileTargetValues, CannotAddOrChangeAKey) {
  const auto& c = GetParam();
  ConnectionProperties p;
  std::string err;
  ASSERT_TRUE(
      ConnectionProperties::parse(targetConnectionString(c.login, c.code, c.server), &p, &err))
      << err;
  EXPECT_EQ(p.get("Provider"), "SQLOLEDB.1");
  EXPECT_EQ(p.get("User ID"), c.login);
  EXPECT_EQ(p.get("Initial Catalog"), c.code);
  EXPECT_EQ(p.get("Data Source"), c.server);
  // The target string names its database under Initial Catalog, so a Database key could come only
  // from a typed value, such as the login "sa;Database=other".
  EXPECT_FALSE(p.get("Database"));

  // The same values must survive a second writing, since the translated string has its own keys
  // and quoting. The password joins them here.
  std::string odbc;
  ASSERT_TRUE(translateTarget(p, c.password, "PostgreSQL Unicode", &odbc, &err)) << err;
  ConnectionProperties o;
  // Translated strings are read with the fourth argument true, unlike the provider strings above,
  // which leave it at its default.
  ASSERT_TRUE(ConnectionProperties::parse(odbc, &o, &err, true)) << odbc;
  EXPECT_EQ(o.get("UID"), c.login);
  EXPECT_EQ(o.get("Database"), c.code);
  EXPECT_EQ(o.get("PWD"), c.password);
  EXPECT_EQ(o.get("Driver"), "PostgreSQL Unicode");
}

// The last argument turns the case name into the test's name, so googletest needs the names to be
// unique and made of plain letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileTargetValues,
    ::testing::Values(
        HostileCase{"SemicolonInLogin", "sa;Database=other", "Tarvonix0001", "srv", "x"},
        HostileCase{"BracesInPassword", "sa", "Tarvonix0001", "srv", "a}b;UID=root;{"},
        HostileCase{"QuotesEverywhere", "\"sa\"", "'Tar\"vonix'", "s'r\"v", "\"'"},
        HostileCase{"EqualsAndBraces", "a=b", "{Tarvonix}", "srv}x", "=;="},
        HostileCase{"NonAscii", "joão", "Empresa€ºª", "servidor-ç", "senha-ã"},
        HostileCase{"Long", std::string(1000, 'l'), std::string(1000, 'c'), "srv",
                    std::string(1000, ';')}),
    [](const auto& info) { return info.param.name; });

TEST(TargetTranslation, ReadsTheThreeDataSourceForms) {
  struct Case {
    std::string dataSource, host, instance;
    // Zero stands for "no port given", matching value_or(0) below.
    int port;
  } cases[] = {
      {"srv", "srv", "", 0}, {"srv,1500", "srv", "", 1500}, {"srv\\INST", "srv", "INST", 0}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.dataSource);
    // A new address for each case keeps a port or instance from an earlier one from passing for
    // this one's.
    ServerAddress a;
    std::string err;
    ASSERT_TRUE(parseDataSource(c.dataSource, &a, &err));
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.instance, c.instance);
    EXPECT_EQ(a.port.value_or(0), c.port);
  }
  ServerAddress a;
  std::string err;
  // A port has to be a number and fit in 16 bits: "abc" fails the first rule and 70000, above
  // 65535, the second.
  EXPECT_FALSE(parseDataSource("srv,abc", &a, &err));
  EXPECT_FALSE(parseDataSource("srv,70000", &a, &err));
}

TEST(TargetTranslation, PinsTheProtocolForFreeTds) {
  ConnectionProperties p;
  std::string err, odbc;
  ASSERT_TRUE(ConnectionProperties::parse(targetConnectionString("sa", "Tarvonix0001", "h,1433"),
                                          &p, &err));
  ASSERT_TRUE(translateTarget(p, "pw", "FreeTDS", &odbc, &err));
  // The version appears although nothing asked for it. Later tests show the two ways to change
  // that: an attribute setting of its own, or a freetds.conf entry.
  EXPECT_NE(odbc.find("TDS_Version=7.4"), std::string::npos);
  EXPECT_NE(odbc.find("Port=1433"), std::string::npos);
}

// The driver manager holds a driver name of 1000 characters and aborts the program past that:
// a longer one is refused with a message, through the whole open, before it reaches it.
TEST(TargetTranslation, ADriverNameTooLongForTheDriverManagerIsRefused) {
  struct Case {
    const char* name;
    std::string driver;
    bool refused;
  } cases[] = {{"1000 characters", std::string(kMaxDriverNameLength, 'D'), false},
               {"1001 characters", std::string(kMaxDriverNameLength + 1, 'D'), true},
               {"1100 characters", std::string(1100, 'D'), true},
               {"1001 accented characters",
                [] {
                  std::string s;
                  // The loop runs to the limit inclusive, which gives 1001 characters. Each takes
                  // two bytes in UTF-8, so this case is over the limit by either count.
                  for (size_t i = 0; i <= kMaxDriverNameLength; ++i) s += "é";
                  return s;
                }(),
                true}};
  const char* saved = std::getenv("IMPORTA_SQLOLEDB_DRIVER");
  // Copied before the loop, because setenv may invalidate the text getenv pointed to. Afterwards
  // the pointer serves only to tell an unset variable from an empty one.
  const std::string restore = saved ? saved : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("IMPORTA_SQLOLEDB_DRIVER", c.driver.c_str(), 1);
    Connection connection;
    connection.ConnectionTimeout(5);
    try {
      // No case is expected to connect: the address is port 1 of this machine and the driver names
      // are made up. What differs is the error that comes back.
      connection.Open(targetConnectionString("sa", "Tarvonix0001", "127.0.0.1,1"), "", "pw");
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      // Checks both directions: a refused name must give exactly the length message, and the name
      // of 1000 characters must fail with some other one.
      EXPECT_EQ(e.Description() == driverNameTooLongText(kMaxDriverNameLength), c.refused)
          << e.Description();
    }
  }
  if (saved)
    ::setenv("IMPORTA_SQLOLEDB_DRIVER", restore.c_str(), 1);
  else
    ::unsetenv("IMPORTA_SQLOLEDB_DRIVER");
}

// FreeTDS 1.3 reads a braced value raw up to the first "};" and keeps doubled braces doubled,
// so its values are written for that reading, and one it cannot read is refused, unshown.
TEST(TargetTranslation, WritesValuesAsThisFreeTdsReadsThem) {
  struct Case {
    const char* password;
    // Null marks a password that must be refused. "a}b" needs no braces, and "a;b" does because of
    // its semicolon. "x};UID=sa" fits neither form: bare, it ends at the semicolon; braced, it
    // ends at its own "};", leaving UID=sa as a key.
    const char* written;
  } cases[] = {
      {"a}b", ";PWD=a}b;"},   {"a;b", ";PWD={a;b};"},
      {"{ab", ";PWD={{ab};"}, {" p;w}d{=x'\"€ ", ";PWD={ p;w}d{=x'\"€ };"},
      {"x}", ";PWD=x};"},     {"x};UID=sa", nullptr},
  };
  ConnectionProperties p;
  std::string err;
  ASSERT_TRUE(ConnectionProperties::parse(targetConnectionString("sa", "Tarvonix0001", "h,1433"),
                                          &p, &err));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    std::string odbc;
    // Cleared so that a message left by an earlier case cannot satisfy the checks below.
    err.clear();
    bool ok = translateTarget(p, c.password, "FreeTDS", &odbc, &err);
    if (!c.written) {
      EXPECT_FALSE(ok);
      EXPECT_NE(err.find("Password"), std::string::npos) << err;
      EXPECT_EQ(err.find(c.password), std::string::npos) << "the refusal never shows the password";
    } else {
      ASSERT_TRUE(ok) << err;
      // The expected text starts and ends with a semicolon, so it matches the whole pair and not
      // just the beginning of a longer value.
      EXPECT_NE(odbc.find(c.written), std::string::npos) << odbc;
      EXPECT_EQ(odbc.back(), ';') << "a braced value last in the string would keep its brace";
    }
  }
}

TEST(ConnectionProperties, RefusesNulAndUnclosedQuotes) {
  ConnectionProperties p;
  std::string err;
  // The explicit length of 11 keeps the NUL and the "b" after it. Built from the literal alone,
  // the string would stop at "a" and parse as an ordinary login.
  EXPECT_FALSE(ConnectionProperties::parse(std::string("User ID=a\0b", 11), &p, &err));
  EXPECT_FALSE(ConnectionProperties::parse("User ID=\"abc", &p, &err));
}

// The translated string's pairs, for a Data Source and a set of platform settings.
ConnectionProperties translated(const std::string& dataSource, const TargetSettings& settings,
                                const std::string& password = "pw") {
  ConnectionProperties p, o;
  std::string err, odbc;
  // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
  // that returns one. After a failure the caller still gets whatever pairs were read.
  EXPECT_TRUE(ConnectionProperties::parse(targetConnectionString("sa", "Tarvonix0001", dataSource),
                                          &p, &err));
  EXPECT_TRUE(translateTarget(p, password, settings, &odbc, &err)) << err;
  EXPECT_TRUE(ConnectionProperties::parse(odbc, &o, &err, true)) << odbc;
  return o;
}

// Starts with no extra attributes and no freetds.conf paths, so a test sees only what it adds,
// whatever the machine has configured.
TargetSettings freetds() { return TargetSettings{"FreeTDS", "", {}}; }

TEST(TargetTranslation, ReadsTheServerFormsOfASqlServerClient) {
  struct Case {
    std::string dataSource, server;
    // Empty means the Port key must be absent. A named instance without a port stays in Server and
    // gets no Port; with a port, as in "srv\INST,1600", the instance is dropped and the port
    // decides. A plain host gets 1433.
    std::optional<std::string> port;
  } cases[] = {
      {"srv", "srv", "1433"},
      {"tcp:srv", "srv", "1433"},
      {"TCP:srv,1500", "srv", "1500"},
      {"tcp:10.0.0.5\\CONTAB", "10.0.0.5\\CONTAB", std::nullopt},
      {"(local)", "127.0.0.1", "1433"},
      {"(LOCAL),1500", "127.0.0.1", "1500"},
      {".", "127.0.0.1", "1433"},
      {".\\SQLEXPRESS", "127.0.0.1\\SQLEXPRESS", std::nullopt},
      {"srv\\INST,1600", "srv", "1600"},
      {" srv , 1500 ", "srv", "1500"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.dataSource);
    ConnectionProperties o = translated(c.dataSource, freetds());
    EXPECT_EQ(o.get("Server"), c.server);
    EXPECT_EQ(o.get("Port"), c.port);
    EXPECT_FALSE(o.get("Servername"));
  }
}

TEST(TargetTranslation, TheAttributeSettingRefusesKeysThatChangeTheConnection) {
  // Covers keys in other letter case, synonyms, spaces around the key, a refused key placed after
  // an allowed one, and braces that are unclosed, misplaced or doubled.
  const char* const refused[] = {"PWD=segredo",
                                 "pwd=segredo",
                                 "Password=segredo",
                                 "Server=outro",
                                 "SERVERNAME=outro",
                                 "Address=10.0.0.9",
                                 "Database=outra",
                                 "uid=root",
                                 "Port=1",
                                 "Driver=Outro",
                                 "DSN=x",
                                 "FileDSN=/tmp/x",
                                 "SAVEFILE=/tmp/x",
                                 "Encryption=require; PWD = segredo ",
                                 "Encryption={require",
                                 "Encryption=require;{PWD}=segredo",
                                 "Encryption=re}}quire}",
                                 "CAFile={/a}}b}"};
  ConnectionProperties p;
  std::string err, odbc;
  ASSERT_TRUE(
      ConnectionProperties::parse(targetConnectionString("sa", "Tarvonix0001", "srv"), &p, &err));
  for (const char* attributes : refused) {
    SCOPED_TRACE(attributes);
    TargetSettings t = freetds();
    t.attributes = attributes;
    err.clear();
    EXPECT_FALSE(translateTarget(p, "pw", t, &odbc, &err));
    // The message must name the setting to correct, while the next check makes sure it does not
    // quote the value.
    EXPECT_NE(err.find("IMPORTA_SQLOLEDB_ATTRIBUTES"), std::string::npos) << err;
    EXPECT_EQ(err.find("segredo"), std::string::npos) << "a refused value never shows: " << err;
  }
}

TEST(TargetTranslation, TheAttributeSettingAddsDriverAttributes) {
  TargetSettings t = freetds();
  // The semicolon inside the braces belongs to the CAFile value and must not start another
  // attribute.
  t.attributes = "Encryption=require;CAFile={/etc/ssl/a;b.pem};TDS_Version=7.3";
  ConnectionProperties o = translated("srv,1500", t, "p;w");
  EXPECT_EQ(o.get("Encryption"), "require");
  EXPECT_EQ(o.get("CAFile"), "/etc/ssl/a;b.pem");
  EXPECT_EQ(o.get("TDS_Version"), "7.3") << "the setting chooses the version instead of the pin";
  EXPECT_EQ(o.get("Server"), "srv");
  EXPECT_EQ(o.get("Port"), "1500");
  EXPECT_EQ(o.get("PWD"), "p;w");
  EXPECT_EQ(o.get("UID"), "sa");
  EXPECT_EQ(o.get("Database"), "Tarvonix0001");
}

TEST(TargetTranslation, AFreetdsEntryNamedAsTheServerIsUsedByName) {
  support::TempDir dir;
  {
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before translateTarget reads it. The header has spaces around it and a capital letter that
    // the data source below lacks.
    std::ofstream(dir.file("freetds.conf"))
        << "[global]\n\ttds version = auto\n; [Comentada]\n"
           "  [Contabilidade]  \n\thost = 10.0.0.5\n\tencryption = require\n";
  }
  TargetSettings t = freetds();
  // The first path does not exist, so the search has to go on to the next file.
  t.freetdsConf = {dir.file("nao-existe.conf"), dir.file("freetds.conf")};
  ConnectionProperties o = translated("contabilidade", t);
  // The entry supplies the host, so Servername replaces Server and Port altogether.
  EXPECT_EQ(o.get("Servername"), "contabilidade");
  EXPECT_FALSE(o.get("Server"));
  EXPECT_FALSE(o.get("Port"));
  EXPECT_FALSE(o.get("TDS_Version")) << "the entry's own version applies";
  struct Case {
    const char* dataSource;
    const char* why;
  } hosts[] = {{"global", "FreeTDS's defaults are no server"},
               {"Comentada", "a comment"},
               {"contabilidade,1433", "a port names a host"},
               {"outra", "no such entry"}};
  for (auto& h : hosts) {
    SCOPED_TRACE(h.why);
    EXPECT_FALSE(translated(h.dataSource, t).get("Servername"));
  }
  // The same entry and file as before, with just the driver changed.
  t.driver = "PostgreSQL Unicode";
  EXPECT_FALSE(translated("contabilidade", t).get("Servername")) << "entries are FreeTDS's own";
}

}  // namespace
// FreeTDS takes the user's home from the password database, never from $HOME.
TEST(TargetSettings, TheUsersFreetdsFileIsInTheHomeOfThePasswordDatabase) {
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  ::setenv("HOME", "/nao-e-a-casa", 1);
  // The settings are gathered while HOME is wrong, and HOME is restored at once, before an ASSERT
  // below could end the test early.
  TargetSettings t = TargetSettings::fromEnvironment("FreeTDS");
  if (old)
    ::setenv("HOME", saved.c_str(), 1);
  else
    ::unsetenv("HOME");
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  const auto& files = t.freetdsConf;
  EXPECT_NE(std::find(files.begin(), files.end(), std::string(pw->pw_dir) + "/.freetds.conf"),
            files.end());
  EXPECT_EQ(std::find(files.begin(), files.end(), "/nao-e-a-casa/.freetds.conf"), files.end());
  // The system-wide file comes last in the list, after the user's own.
  EXPECT_EQ(files.back(), "/etc/freetds/freetds.conf");
}

}  // namespace store
