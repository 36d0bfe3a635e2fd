#pragma once

// A form for engine tests that plays the operator from a script.

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Printers.h"  // so that every test of the engine prints its outcomes by name
#include "engine/Form.h"
#include "engine/TableItems.h"

namespace support {

/// Plays the operator: holds the window's contents, answers message boxes from a script and
/// records every message, focus move and pointer change in order.
class ScriptedForm : public engine::Form {
 public:
  struct Message {
    std::string prompt;
    int style;
  };

  int files = 1;
  std::string selected = "a.mdb";
  std::string folder;
  std::vector<engine::TableItem> tables;
  std::map<engine::TextBox, std::string> texts;
  std::deque<int> answers;  // for Yes/No boxes, in order
  int answerWhenScriptEnds = engine::kYes;
  std::function<void(const Message&)> onMessage;
  bool person = false;  // true: waits as a person would (the lock is let go)

  std::vector<Message> messages;
  std::vector<std::string> events;  // "focus Server", "pointer 11", "message 16", "focus File1"

  /// Fills the text boxes with what a valid import needs.
  void fillValid(const std::string& server, const std::string& login, const std::string& password,
                 const std::string& code);
  /// The prompts of the messages with that style.
  std::vector<std::string> prompts(int style) const;
  int lastPointer() const;

  int fileListCount() override { return files; }
  std::string fileName() override { return selected; }
  void focusFileList() override { events.push_back("focus File1"); }
  std::string folderPath() override { return folder; }
  int tableCount() override { return static_cast<int>(tables.size()); }
  void clearTables() override { tables.clear(); }
  int addTable(const std::string& text) override { return engine::addTableItem(tables, text); }
  std::string tableText(int position) override { return tables.at(position - 1).text; }
  void setTableSubItem(int position, int index, const std::string& text) override {
    engine::setTableSubItem(tables, position, index, text);
  }
  std::string text(engine::TextBox box) override { return texts[box]; }
  void setFocus(engine::TextBox box) override;
  int messageBox(const std::string& prompt, int style) override;
  bool waitsForOperator() override { return person; }
  void setMousePointer(int pointer) override {
    events.push_back("pointer " + std::to_string(pointer));
  }
};

/// A form that imports MovCliente from the folder into that database of the test server,
/// confirming the import.
ScriptedForm confirmedImportForm(const std::string& folder, const std::string& database);

}  // namespace support
