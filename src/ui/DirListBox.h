#pragma once

// The window's folder list.

#include <QListWidget>

namespace ui {

/**
 * The folder list: the chain of folders from the top of the drive down to the current one,
 * then the current folder's sub-folders, opened by double-click or Enter.
 */
class DirListBox : public QListWidget {
  Q_OBJECT
 public:
  explicit DirListBox(QWidget* parent = nullptr);

  /// The full path of the folder shown.
  QString path() const { return path_; }
  /// Shows that folder and raises pathChanged. \throws store::Error when it cannot be read
  void setPath(const QString& path);

 signals:
  void pathChanged();

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void open(QListWidgetItem* item);

  QString path_;
};

}  // namespace ui
