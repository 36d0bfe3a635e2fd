#pragma once

// The window's drive list.

#include <QComboBox>
#include <QStringList>

namespace ui {

/// The drive list: the mounted file systems a person would pick from.
class DriveListBox : public QComboBox {
  Q_OBJECT
 public:
  explicit DriveListBox(QWidget* parent = nullptr);

  /// The chosen drive's root path.
  QString drive() const { return currentText(); }
  /// Shows these drives in place of the machine's own (for tests and odd platforms).
  void setDrives(const QStringList& drives, const QString& current);
  /// The drive that holds a path.
  static QString driveOf(const QString& path, const QStringList& drives);
  static QStringList machineDrives();

 signals:
  /// Another drive was chosen, by the operator or in code.
  void driveChanged();
};

}  // namespace ui
