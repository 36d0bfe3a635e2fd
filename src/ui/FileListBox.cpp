#include "FileListBox.h"

#include <QDir>

namespace ui {

FileListBox::FileListBox(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  connect(this, &QListWidget::itemSelectionChanged, this, [this] {
    if (!selectedItems().isEmpty()) emit fileClicked();
  });
}

void FileListBox::setPath(const QString& folder) {
  blockSignals(true);
  clear();
  QDir dir(folder);
  dir.setNameFilters({"*.mdb"});
  dir.setFilter(QDir::Files | QDir::Readable | QDir::Hidden | QDir::System);
  // QDir's name filters ignore case unless told otherwise.
  dir.setSorting(QDir::Name | QDir::IgnoreCase);
  for (const QString& f : dir.entryList()) addItem(f);
  setCurrentRow(-1);
  clearSelection();
  blockSignals(false);
  path_ = folder;
}

QString FileListBox::fileName() const {
  auto items = selectedItems();
  return items.isEmpty() ? QString() : items.first()->text();
}

}  // namespace ui
