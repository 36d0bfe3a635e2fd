#pragma once

// The engine's form for the command line, and what all files of one run share.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Options.h"
#include "RunLog.h"
#include "engine/Form.h"
#include "engine/TableItems.h"
#include "engine/TableTransfer.h"

namespace cli {

/// What the program says when a stop signal ends it before it has connected to the server.
inline constexpr const char* kInterruptedBeforeConnectingText =
    "interrompida antes de ligar ao servidor";

/// What every file of one run shares: the password, asked once, and the --log file.
struct Session {
  std::optional<std::string> password;
  RunLog log;
};

/// The window played on a terminal: options stand for the text boxes, the file's folder for
/// the folder list, and message boxes print, and ask on the terminal when there is one.
class TerminalForm : public engine::Form, public engine::TransferObserver {
 public:
  TerminalForm(const Options& options, Session& session, std::string folder,
               std::vector<std::string> files, std::string selected);
  ~TerminalForm() override;

  const std::vector<engine::TableItem>& items() const { return items_; }
  /// Clears the progress line, if one was drawn.
  void endProgress();
  /// After a stop signal: erases the "^C" the terminal echoed, so that what follows starts a
  /// clean line.
  void eraseEcho();
  /// Whether the stop signal came while a question waited for its answer.
  bool interruptedAtPrompt() const { return interruptedAtPrompt_; }
  /// Time spent waiting for the operator's answers, left out of the rate.
  std::chrono::steady_clock::duration waited() const { return waited_; }

  int fileListCount() override { return static_cast<int>(files_.size()); }
  std::string fileName() override { return selected_; }
  void focusFileList() override {}
  std::string folderPath() override { return folder_; }
  int tableCount() override { return static_cast<int>(items_.size()); }
  void clearTables() override { items_.clear(); }
  int addTable(const std::string& text) override { return engine::addTableItem(items_, text); }
  std::string tableText(int position) override { return items_.at(position - 1).text; }
  void setTableSubItem(int position, int index, const std::string& text) override {
    engine::setTableSubItem(items_, position, index, text);
  }
  std::string text(engine::TextBox box) override;
  void setFocus(engine::TextBox box) override;
  int messageBox(const std::string& prompt, int style) override;
  void setMousePointer(int) override {}
  bool waitsForOperator() override;

  void rowDone(const engine::TransferStats& stats) override;
  void rowSettled(const std::string& tipo, const std::string& numero, const std::string& ano,
                  engine::RowFate fate) override;
  void rowWriting(const std::string& tipo, const std::string& numero,
                  const std::string& ano) override;
  bool stopRequested() override;
  void waitingForOtherImport() override;
  void keyNotIndexed(const std::string& table) override;
  void statementsShrunk(size_t rows) override;

 private:
  struct Key {
    std::string tipo, numero, ano;
  };
  bool askTerminal(const std::string& question);
  std::string readPassword();
  bool passwordAvailable() const;
  bool answerDuplicate(const std::string& text);
  /// Ends the run in its error report once the log cannot be written.
  static void requireLogged(bool written, const RunLog& log);

  const Options& options_;
  Session& session_;
  std::string folder_;
  std::vector<std::string> files_;
  std::string selected_;
  std::vector<engine::TableItem> items_;
  int tty_ = -1;
  bool progressShown_ = false;
  bool stderrIsTerminal_ = false;
  int messagesShown_ = 0;
  bool interruptedAtPrompt_ = false;
  std::optional<Key> duplicate_;  // the existing row whose prompt comes next
  long long total_ = 0;
  std::optional<std::chrono::steady_clock::time_point> started_;
  std::chrono::steady_clock::time_point lastDrawn_;
  std::chrono::steady_clock::duration waited_{}, waitedBeforeRows_{};
};

}  // namespace cli
