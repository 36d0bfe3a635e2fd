// The scripted operator's focus moves and answers to message boxes.
#include "ScriptedForm.h"

#include "TestDatabase.h"

namespace support {

using engine::TextBox;

void ScriptedForm::fillValid(const std::string& server, const std::string& login,
                             const std::string& password, const std::string& code) {
  texts[TextBox::Server] = server;
  texts[TextBox::Login] = login;
  texts[TextBox::Password] = password;
  texts[TextBox::Codigo] = code;
}

// Matches the whole style value, and keeps the order in which the boxes were shown.
std::vector<std::string> ScriptedForm::prompts(int style) const {
  std::vector<std::string> out;
  for (auto& m : messages)
    if (m.style == style) out.push_back(m.prompt);
  return out;
}

int ScriptedForm::lastPointer() const {
  // Searches from the newest event back. "pointer " is 8 characters long, so "pointer 11" gives
  // 11.
  for (auto it = events.rbegin(); it != events.rend(); ++it)
    if (it->rfind("pointer ", 0) == 0) return std::stoi(it->substr(8));
  return engine::kDefaultPointer;
}

void ScriptedForm::setFocus(TextBox box) {
  // Indexed by the TextBox value, so the order must follow that enum.
  static const char* names[] = {"Server", "Login", "Password", "Codigo"};
  events.push_back(std::string("focus ") + names[static_cast<int>(box)]);
}

int ScriptedForm::messageBox(const std::string& prompt, int style) {
  Message m{prompt, style};
  messages.push_back(m);
  events.push_back("message " + std::to_string(style));
  // Runs after the box is recorded but before an answer is taken, so the hook can still change the
  // answers for this box.
  if (onMessage) onMessage(m);
  // Boxes other than yes/no return 1 and use up no scripted answer.
  if (style != engine::kYesNo) return 1;
  if (answers.empty()) return answerWhenScriptEnds;
  int a = answers.front();
  answers.pop_front();
  return a;
}

ScriptedForm confirmedImportForm(const std::string& folder, const std::string& database) {
  ScriptedForm form;
  form.folder = folder;
  form.tables.push_back({"MovCliente", "MovCliente", "0"});
  form.fillValid(TestServer::dataSource(), TestServer::login(), TestServer::password(), database);
  // One Yes is queued; further questions get answerWhenScriptEnds.
  form.answers = {engine::kYes};
  return form;
}

}  // namespace support
