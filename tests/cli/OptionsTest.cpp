// Reading the command line: each option's forms, help and version, and usage errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "ChildProcess.h"
#include "cli/ExitStatus.h"
#include "cli/Options.h"

namespace cli {
namespace {

// Runs readOptions on a command line with exactly these IMPORTA_* variables set.
int parse(std::vector<std::string> args, const std::map<std::string, std::string>& env,
          Options* o) {
  // Clearing all three first keeps values from the shell that runs the tests out of a case; only
  // what env holds is then set.
  for (const char* k : {"IMPORTA_SERVER", "IMPORTA_LOGIN", "IMPORTA_COMPANY"}) ::unsetenv(k);
  for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
  args.insert(args.begin(), "importa-tabelas");
  // The pointers go straight into the strings of args, so they are taken after the insert above,
  // which moves the strings, and args must stay untouched until readOptions returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The count includes the program name but not the closing null, as for main. Whatever
  // readOptions prints is captured and dropped, so callers see only the code and the filled
  // Options.
  int code = readOptions(static_cast<int>(args.size()), argv.data(), o);
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  // Later tests in this process would otherwise find this case's variables still set.
  for (auto& [k, v] : env) ::unsetenv(k.c_str());
  return code;
}

TEST(CommandLineOptions, LongAndShortFormsAndTheEnvironment) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    // An empty string expects the field to end up empty, which is a real check where the
    // environment offers a value: "--company=" must give "" and not "ec".
    std::string server, login, company;
    std::vector<std::string> files;
  } cases[] = {
      {"LongWithSpace",
       {"import", "a.mdb", "--server", "s1", "--login", "l1", "--company", "c1"},
       {},
       "s1",
       "l1",
       "c1",
       {"a.mdb"}},
      {"LongWithEquals",
       {"import", "--server=s1", "--login=l1", "--company=c1", "a.mdb"},
       {},
       "s1",
       "l1",
       "c1",
       {"a.mdb"}},
      {"ShortForms",
       {"import", "-S", "s1", "-Ul1", "-d", "c1", "a.mdb", "b.dat"},
       {},
       "s1",
       "l1",
       "c1",
       {"a.mdb", "b.dat"}},
      {"EnvironmentFillsIn",
       {"import", "a.mdb"},
       {{"IMPORTA_SERVER", "es"}, {"IMPORTA_LOGIN", "el"}, {"IMPORTA_COMPANY", "ec"}},
       "es",
       "el",
       "ec",
       {"a.mdb"}},
      {"AnOptionWinsOverTheEnvironment",
       {"import", "a.mdb", "-S", "s1", "--company="},
       {{"IMPORTA_SERVER", "es"}, {"IMPORTA_COMPANY", "ec"}},
       "s1",
       "",
       "",
       {"a.mdb"}},
      {"AfterDoubleDashAFileMayStartWithADash",
       {"import", "-S", "s", "--", "-a.mdb"},
       {},
       "s",
       "",
       "",
       {"-a.mdb"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, so a value read by an earlier one cannot satisfy a later one.
    Options o;
    ASSERT_EQ(parse(c.args, c.env, &o), kContinue);
    EXPECT_EQ(o.server, c.server);
    EXPECT_EQ(o.login, c.login);
    EXPECT_EQ(o.company, c.company);
    // Compares order as well as names.
    EXPECT_EQ(o.files, c.files);
  }
}

TEST(CommandLineOptions, FlagsInBothForms) {
  Options o;
  // "-ynq" packs three short flags into one argument; they must set yes, dryRun and quiet just as
  // the separate long forms do below.
  ASSERT_EQ(parse({"import", "a.mdb", "-ynq", "--log", "r.csv", "--on-duplicate=continue",
                   "--lote=50", "--password-stdin"},
                  {}, &o),
            kContinue);
  EXPECT_TRUE(o.yes);
  EXPECT_TRUE(o.dryRun);
  EXPECT_TRUE(o.quiet);
  EXPECT_TRUE(o.passwordStdin);
  EXPECT_EQ(o.logPath, "r.csv");
  // This parse asks for Continue and the next for Stop, so whichever value Options starts with, at
  // least one of them has to change it.
  EXPECT_EQ(o.onDuplicate, OnDuplicate::Continue);
  EXPECT_EQ(o.batch, 50);
  Options p;
  ASSERT_EQ(parse({"import", "a.mdb", "--yes", "--dry-run", "--quiet", "--log=r.csv",
                   "--on-duplicate", "stop", "--lote", "7"},
                  {}, &p),
            kContinue);
  EXPECT_TRUE(p.yes && p.dryRun && p.quiet);
  EXPECT_EQ(p.logPath, "r.csv");
  EXPECT_EQ(p.onDuplicate, OnDuplicate::Stop);
  EXPECT_EQ(p.batch, 7);
}

// Runs the built program, because parse throws the printed text away.
TEST(CommandLineOptions, HelpAndVersionGoToStandardOutputAndExitZero) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {{{"--help"}, "uso: importa-tabelas"},
               {{"-h"}, "uso: importa-tabelas"},
               {{"import", "a.mdb", "--help"}, "Estado de saída:"},
               {{"inspect", "-h"}, "130"},
               {{"--version"}, "importa-tabelas 1."},
               {{"-V"}, "importa-tabelas 1."},
               {{"import", "-V"}, "importa-tabelas 1."}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    support::Result r = support::runProgram(IMPORTA_CLI, c.args);
    EXPECT_EQ(r.status, 0);
    // The text may stand anywhere in the output, so "importa-tabelas 1." accepts any version that
    // starts with 1.
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST(CommandLineOptions, UsageErrorsAreTheErrorAndALineNamingHelpWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "falta o comando (inspect ou import)"},
      {{"import", "a.mdb", "-x"}, "opção desconhecida: -x"},
      {{"import", "a.mdb", "--bogus=1"}, "opção desconhecida: --bogus"},
      {{"import", "a.mdb", "-S"}, "falta o valor de -S"},
      {{"import", "a.mdb", "--login"}, "falta o valor de --login"},
      {{"import", "a.mdb", "--password=x"}, "a password não se passa na linha de comandos"},
      {{"import", "a.mdb", "--lote=0"}, "--lote precisa de um número"},
      {{"inspect", "a.mdb", "--server=s"}, "--server só serve para import"},
      {{"import", "-S", "s"}, "falta o ficheiro Access"},
      {{"exporta", "a.mdb"}, "comando desconhecido: exporta"}};
  for (auto& c : cases) {
    // Traced by message because the first case has no arguments to show.
    SCOPED_TRACE(c.says);
    support::Result r = support::runProgram(IMPORTA_CLI, c.args);
    EXPECT_EQ(r.status, kExitRefused);
    EXPECT_EQ(r.out, "");
    const std::string error = std::string("importa-tabelas: erro: ") + c.says;
    // With position 0, rfind matches only at the very start. The rest of the line is free, so this
    // alone would let "--bogus=1" pass for "--bogus".
    EXPECT_EQ(r.err.rfind(error, 0), 0u) << r.err;
    // Everything after the first newline must be exactly the help line, which holds the error to
    // one line. With no newline at all, npos + 1 wraps to 0 and the whole text is compared, so the
    // check still fails.
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "Para ver as opções: importa-tabelas --help\n")
        << "the error, then one line naming --help";
  }
}

}  // namespace
}  // namespace cli
