// Listing a folder's Access files and keeping the list up to date with the folder.
#include "FileListBox.h"

#include <QDir>
#include <QMouseEvent>

#include "FocusRing.h"

namespace ui {

FileListBox::FileListBox(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  connect(this, &QListWidget::itemSelectionChanged, this, [this] {
    // A press reports its click itself, once, whether or not the selection moved.
    if (!pressing_ && !selectedItems().isEmpty()) emit fileClicked();
  });
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &FileListBox::refresh);
}

void FileListBox::setPath(const QString& folder) {
  if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
  path_ = folder;
  // Without a watch (no inotify slot left) the list is still right when the folder is chosen.
  watcher_.addPath(folder);
  list({});
}

void FileListBox::refresh() { list(fileName()); }

void FileListBox::list(const QString& selected) {
  QDir dir(path_);
  dir.setNameFilters({"*.mdb"});
  // No permission filter, so unreadable files are listed; no QDir::System, so dangling or
  // looping links, sockets and pipes are not; no QDir::Hidden, so dot-files are not.
  dir.setFilter(QDir::Files);
  // QDir's name filters ignore case unless told otherwise.
  dir.setSorting(QDir::Name | QDir::IgnoreCase);
  const QStringList files = dir.entryList();
  blockSignals(true);
  clear();
  addItems(files);
  setCurrentRow(files.indexOf(selected));
  if (files.indexOf(selected) < 0) clearSelection();
  blockSignals(false);
}

QString FileListBox::fileName() const {
  auto items = selectedItems();
  return items.isEmpty() ? QString() : items.first()->text();
}

bool FileListBox::event(QEvent* event) {
  bool handled = QListWidget::event(event);
  if (event->type() == QEvent::Paint) paintFocusRing(this);
  return handled;
}

QItemSelectionModel::SelectionFlags FileListBox::selectionCommand(const QModelIndex& index,
                                                                  const QEvent* event) const {
  auto flags = QListWidget::selectionCommand(index, event);
  if (flags & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle)) {
    if (!index.isValid() || selectionModel()->isSelected(index))
      return QItemSelectionModel::NoUpdate;
    return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
  }
  return flags;
}

void FileListBox::mousePressEvent(QMouseEvent* event) {
  // Empty space below the files leaves the selection alone, up to the button's release.
  pressIgnored_ = itemAt(event->position().toPoint()) == nullptr;
  if (pressIgnored_) return;
  pressing_ = true;
  QListWidget::mousePressEvent(event);
  pressing_ = false;
  if (!selectedItems().isEmpty()) emit fileClicked();
}

void FileListBox::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressIgnored_) QListWidget::mouseReleaseEvent(event);
  pressIgnored_ = false;
}

void FileListBox::mouseMoveEvent(QMouseEvent* event) {
  if (!pressIgnored_) QListWidget::mouseMoveEvent(event);
}

}  // namespace ui
