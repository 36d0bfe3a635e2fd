#pragma once

// The window's file list.

#include <QFileSystemWatcher>
#include <QListWidget>

namespace ui {

/**
 * The file list: a folder's files matching "*.mdb" without regard to case, hidden (dot) files
 * left out, files the operator cannot read listed. It follows its folder while it shows it.
 */
class FileListBox : public QListWidget {
  Q_OBJECT
 public:
  explicit FileListBox(QWidget* parent = nullptr);

  /// Lists that folder's files, none selected.
  void setPath(const QString& folder);
  QString path() const { return path_; }
  /// The selected file's name without folder; empty when none.
  QString fileName() const;
  /// Lists the folder's files again, keeping the selection while its file is still there.
  void refresh();

 signals:
  /// A file was clicked (the selected one too) or selected with the keyboard.
  void fileClicked();

 protected:
  bool event(QEvent* event) override;
  /// Never takes the chosen file out of the selection: Ctrl+click and Ctrl+Space choose, as a
  /// plain click does.
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void list(const QString& selected);

  QString path_;
  QFileSystemWatcher watcher_;
  bool pressing_ = false;
  bool pressIgnored_ = false;
};

}  // namespace ui
