// The checks before an import, its confirmation and how its error report reads.
#include <gtest/gtest.h>

#include "ScriptedForm.h"
#include "engine/ImportCommand.h"

namespace engine {
namespace {

using support::ScriptedForm;

// A case takes the valid form, spoils it with change, and lists the full sequence of events. An
// empty message means that the check only moves the focus and shows no text.
struct Case {
  const char* name;
  std::function<void(ScriptedForm&)> change;
  std::vector<std::string> events;  // what the window sees, in order
  std::string message;              // the one message shown, if any
};

// ctest and failure messages show the case by its name, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Every field here passes its check, so a case fails only through what it changes. "Tarvonix0001"
// has the 12 characters a code needs, and an empty password is allowed. The folder does not exist,
// so a run that went past the confirmation could not open a source either.
ScriptedForm validForm() {
  ScriptedForm f;
  f.folder = "/nao/existe";
  f.tables.push_back({"MovCliente", "MovCliente", "3"});
  f.fillValid("servidor", "sa", "", "Tarvonix0001");
  f.answers = {kNo};  // the confirmation: nothing may be opened in these cases
  return f;
}

class ImportChecks : public ::testing::TestWithParam<Case> {};

// The events are compared whole, so a second message, a further focus or a pointer change after
// the first refusal fails the case. Where the question itself is expected, the scripted No ends
// the run as NotConfirmed.
TEST_P(ImportChecks, RefuseInOrderAndOpenNothing) {
  const Case& c = GetParam();
  ScriptedForm f = validForm();
  c.change(f);
  ImportCommand command(f);
  ImportOutcome outcome = command.run();
  EXPECT_EQ(f.events, c.events);
  if (c.message.empty()) {
    EXPECT_TRUE(f.messages.empty() || f.messages[0].prompt == "Confirma a Importação?");
  } else {
    // This has to be an ASSERT, because the next line reads the first message and there may be
    // none.
    ASSERT_EQ(f.messages.size(), 1u);
    EXPECT_EQ(f.messages[0].prompt, c.message);
  }
  EXPECT_TRUE(outcome == ImportOutcome::Refused || outcome == ImportOutcome::NotConfirmed);
}

// The order of the checks is files, selected file, table list, server, login, code. On the code, "
// Tarvonix01 " passes because the spaces at its ends count towards the 12, and "Empresaçãõé1"
// passes with 12 characters although it takes 16 bytes in UTF-8. A code of spaces alone only gets
// the focus, while a short one gets a message as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportChecks,
    ::testing::Values(Case{"NoFilesInTheFolder",
                           [](ScriptedForm& f) {
                             // An empty folder leaves no selection and no tables either, so the
                             // next two checks would fail too. Only the first may speak.
                             f.files = 0;
                             f.selected = "";
                             f.tables.clear();
                           },
                           {"message 16"},
                           "Não foram encontrados ficheiros de Access!"},
                      Case{"NoFileSelected",
                           [](ScriptedForm& f) {
                             f.selected = "";
                             // The server is emptied as well, to show that the missing file is
                             // reported before the text boxes are looked at.
                             f.texts[TextBox::Server] = "";
                           },
                           {"message 16", "focus File1"},
                           "Não Seleccionou o ficheiro de Access!"},
                      Case{"EmptyTableList",
                           [](ScriptedForm& f) {
                             f.tables.clear();
                             // The blank login would move the focus if the empty table list did
                             // not stop the run first.
                             f.texts[TextBox::Login] = " ";
                           },
                           {"message 16"},
                           "Não existem Tabelas no Ficheiro seleccionado!"},
                      Case{"ServerOfSpaces",
                           [](ScriptedForm& f) {
                             f.texts[TextBox::Server] = "   ";
                             // Server and login are both blank, yet only the server gets the
                             // focus: the run stops at the first blank box. Spaces count as blank.
                             f.texts[TextBox::Login] = "";
                           },
                           {"focus Server"},
                           ""},
                      Case{"LoginOfSpaces",
                           [](ScriptedForm& f) {
                             f.texts[TextBox::Login] = "  ";
                             // The code is emptied too, so this case fixes that the login is
                             // checked before it.
                             f.texts[TextBox::Codigo] = "";
                           },
                           {"focus Login"},
                           ""},
                      Case{"CodeOfSpaces",
                           [](ScriptedForm& f) { f.texts[TextBox::Codigo] = "            "; },
                           {"focus Codigo"},
                           ""},
                      Case{"CodeOfElevenCharacters",
                           [](ScriptedForm& f) { f.texts[TextBox::Codigo] = "Tarvonix001"; },
                           {"message 48", "focus Codigo"},
                           "Não definiu o código da empresa!"},
                      Case{"TheWindowsDefaultCode",
                           [](ScriptedForm& f) { f.texts[TextBox::Codigo] = "Tarvonix"; },
                           {"message 48", "focus Codigo"},
                           "Não definiu o código da empresa!"},
                      Case{"TwelveWithSpacesAtTheEndsIsAsked",
                           [](ScriptedForm& f) { f.texts[TextBox::Codigo] = " Tarvonix01 "; },
                           {"message 4"},
                           "Confirma a Importação?"},
                      Case{"TwelveNonAsciiCharactersIsAsked",
                           [](ScriptedForm& f) { f.texts[TextBox::Codigo] = "Empresaçãõé1"; },
                           {"message 4"},
                           "Confirma a Importação?"},
                      Case{"EmptyPasswordIsAsked",
                           [](ScriptedForm& f) { f.texts[TextBox::Password] = ""; },
                           {"message 4"},
                           "Confirma a Importação?"}),
    [](const auto& info) { return info.param.name; });

// The form answers No, so the confirmation is the only message the run can show.
TEST(ImportConfirmation, IsAskedWithYesAndNo) {
  ScriptedForm f = validForm();
  ImportCommand(f).run();
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_EQ(f.messages[0].style, kYesNo);
}

// The texts are compared whole, so a line feed after the carriage return, or a space around it,
// would fail. The number is written in signed decimal.
TEST(ImportErrorReport, ShowsTheNumberALoneCarriageReturnAndTheDescription) {
  EXPECT_EQ(errorReport(-2147467259, "[08001] falhou"), "-2147467259\r[08001] falhou");
  EXPECT_EQ(errorReport(6, "Overflow"), "6\rOverflow");
}

// Yes takes the run past the confirmation to the folder that does not exist. The failure must give
// one report and leave the default pointer.
TEST(ImportErrorReport, ASourceThatCannotOpenIsReportedWithThePointerBackToDefault) {
  ScriptedForm f = validForm();
  f.answers = {kYes};
  EXPECT_EQ(ImportCommand(f).run(), ImportOutcome::Failed);
  auto errors = f.prompts(kCritical);
  ASSERT_EQ(errors.size(), 1u);
  // rfind with position 0 tests for a prefix: the number, the carriage return and the bracket that
  // opens the description are fixed, and the rest of the text may vary.
  EXPECT_EQ(errors[0].rfind("-2147467259\r[", 0), 0u) << errors[0];
  EXPECT_EQ(f.lastPointer(), kDefaultPointer);
  for (auto& e : f.events) EXPECT_NE(e, "pointer 11") << "the hourglass waits for both opens";
}

}  // namespace
}  // namespace engine
