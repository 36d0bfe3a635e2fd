#pragma once

// The program's one window.

#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace ui {

class DirListBox;
class DriveListBox;
class FileListBox;

/// The one window: the file chooser, the table list, the target's inputs and two buttons.
class frmActualiza : public QWidget {
  Q_OBJECT
 public:
  explicit frmActualiza(QWidget* parent = nullptr);

  /// The design-time font sizes are points; what MS Sans Serif stands in for here.
  static QString sansSerifFamily();

  // Controls, by the names the handlers use.
  DriveListBox* Drive1 = nullptr;
  DirListBox* Dir1 = nullptr;
  FileListBox* File1 = nullptr;
  QTreeWidget* lvwTabelas = nullptr;
  QLineEdit* txtServer = nullptr;
  QLineEdit* txtLogin = nullptr;
  QLineEdit* txtPassword = nullptr;
  QLineEdit* txtCodigo = nullptr;
  QPushButton* cmdActualiza = nullptr;
  QPushButton* cmdFechar = nullptr;
  QGroupBox* Frame1 = nullptr;
  QGroupBox* Frame2 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label5[2] = {nullptr, nullptr};

  /// The screen's dots per inch that twips are converted with.
  float dpi() const { return dpi_; }

 public slots:
  void Form_Load();
  void Drive1_Change();
  void Dir1_Change();
  void File1_Click();
  void cmdActualiza_Click();
  void cmdFechar_Click();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void createControls();
  void nameForAccessibility();
  void centreFrame();
  void createTableList();
  void setTabOrder();
  void connectHandlers();
  QRect twips(float left, float top, float width, float height) const;

  float dpi_ = 96.0f;
  bool framed_ = false;
};

}  // namespace ui
