#pragma once

// The engine's form backed by the Qt window.

#include <QString>

#include "engine/Form.h"

namespace ui {

class frmActualiza;

/// The application's title, which message boxes show in place of a title of their own.
inline const char* const kApplicationTitle = "Importa Tabelas";

/// The engine's view of the Qt window: its controls, real message boxes and the pointer.
class WindowForm : public engine::Form {
 public:
  explicit WindowForm(frmActualiza& window) : w_(window) {}

  int fileListCount() override;
  std::string fileName() override;
  void focusFileList() override;
  std::string folderPath() override;
  int tableCount() override;
  void clearTables() override;
  int addTable(const std::string& text) override;
  std::string tableText(int position) override;
  void setTableSubItem(int position, int index, const std::string& text) override;
  std::string text(engine::TextBox box) override;
  void setFocus(engine::TextBox box) override;
  int messageBox(const std::string& prompt, int style) override;
  void setMousePointer(int pointer) override;

  /// The text a message box shows for a prompt: CR LF and a lone CR as line breaks.
  static QString displayText(const std::string& prompt);

 private:
  frmActualiza& w_;
};

}  // namespace ui
