#pragma once

#include <QListWidget>

namespace ui {

/// The file list: a folder's files matching "*.mdb" without regard to case.
class FileListBox : public QListWidget {
  Q_OBJECT
 public:
  explicit FileListBox(QWidget* parent = nullptr);

  /// Lists that folder's files, none selected.
  void setPath(const QString& folder);
  QString path() const { return path_; }
  /// The selected file's name without folder; empty when none.
  QString fileName() const;

 signals:
  /// A file was selected, by mouse or keyboard.
  void fileClicked();

 private:
  QString path_;
};

}  // namespace ui
