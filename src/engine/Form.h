#pragma once

// What the engine needs of the window, with its button and message-box codes.

#include <string>

namespace engine {

/// The four text boxes of the window.
enum class TextBox { Server, Login, Password, Codigo };

/// Message box styles and answers, as the window platform numbers them.
inline constexpr int kCritical = 16;
inline constexpr int kExclamation = 48;
inline constexpr int kInformation = 64;
inline constexpr int kYesNo = 4;
inline constexpr int kYes = 6;
inline constexpr int kNo = 7;

/// Mouse pointers.
inline constexpr int kDefaultPointer = 0;
inline constexpr int kHourglass = 11;

/**
 * What the import command and the source inspection may do to the window.
 *
 * The Qt window implements it for real, the command line on a terminal, and tests with
 * scripted answers. Any member may throw store::Error, which the caller's handler reports.
 */
class Form {
 public:
  virtual ~Form() = default;

  /// File1.ListCount: how many files the file list shows.
  virtual int fileListCount() = 0;
  /// File1.FileName: the selected file's name without folder; empty when none.
  virtual std::string fileName() = 0;
  /// The one argument-less operation on File1 after "no file selected": it takes the focus.
  virtual void focusFileList() = 0;
  /// Dir1.Path: the full path of the folder shown.
  virtual std::string folderPath() = 0;

  /// lvwTabelas.ListItems.Count.
  virtual int tableCount() = 0;
  /// lvwTabelas.ListItems.Clear.
  virtual void clearTables() = 0;
  /// lvwTabelas.ListItems.Add: appends an item with that text and returns its 1-based position.
  virtual int addTable(const std::string& text) = 0;
  /// The text of the item at a 1-based position.
  virtual std::string tableText(int position) = 0;
  /// Sets sub-item index (from 1) of the item at a 1-based position.
  virtual void setTableSubItem(int position, int index, const std::string& text) = 0;

  /// The text of a text box, as typed.
  virtual std::string text(TextBox box) = 0;
  /// Moves the keyboard focus to a text box.
  virtual void setFocus(TextBox box) = 0;

  /// A modal message box with no title of its own; returns 6 (Yes) or 7 (No) for style 4.
  virtual int messageBox(const std::string& prompt, int style) = 0;
  /// Whether messageBox() waits for a person (false where a rule answers at once): the engine
  /// lets go of the target's import lock meanwhile.
  virtual bool waitsForOperator() { return true; }
  /// Screen.MousePointer: 11 the hourglass, 0 the default.
  virtual void setMousePointer(int pointer) = 0;
};

}  // namespace engine
