#pragma once

// The window on Windows, built on the system's own controls: the same controls at the same
// places as the Qt window (src/ui), driven by the same engine through engine::Form.

#include <windows.h>

#include <string>
#include <vector>

#include "engine/Form.h"

namespace uiwin {

class frmActualiza : public engine::Form {
 public:
  /// Creates the window, centred on the screen, and shows it.
  explicit frmActualiza(HINSTANCE instance);
  ~frmActualiza() override;
  HWND handle() const { return hwnd_; }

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

 private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM w, LPARAM l);
  LRESULT handle(HWND hwnd, UINT message, WPARAM w, LPARAM l);
  HWND control(const wchar_t* kind, const wchar_t* caption, DWORD style, int id, float left,
               float top, float width, float height, HFONT font, DWORD exStyle = 0);
  void createControls();
  void createTableList();
  void centre();
  void listDrives();
  /// Shows a folder's chain and sub-folders, and its Access files; false when it cannot be read.
  bool setPath(const std::wstring& folder);
  void listFiles();
  HWND box(engine::TextBox b) const;

  void Drive1_Change();
  void Dir1_Open();
  void File1_Click();
  void cmdActualiza_Click();

  HINSTANCE instance_;
  HWND hwnd_ = nullptr;
  float dpi_ = 96;
  HFONT regular_ = nullptr, bold_ = nullptr, buttons_ = nullptr;
  HWND Frame1 = nullptr, Frame2 = nullptr, Drive1 = nullptr, Dir1 = nullptr, File1 = nullptr,
       lvwTabelas = nullptr, txtServer = nullptr, txtLogin = nullptr, txtPassword = nullptr,
       txtCodigo = nullptr, cmdActualiza = nullptr, cmdFechar = nullptr;
  std::wstring path_;
  std::vector<std::wstring> dirPaths_;  // the folder each line of Dir1 stands for
  std::vector<wchar_t> drives_;         // the letter of each line of Drive1
  bool hourglass_ = false;
};

}  // namespace uiwin
