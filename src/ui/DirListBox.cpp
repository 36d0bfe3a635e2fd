// Listing the folder chain and sub-folders, and opening one by double-click or Enter.
#include "DirListBox.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>

#include "FocusRing.h"
#include "store/Error.h"

namespace ui {

namespace {
// Shows a folder's chain and sub-folders as indented lines, each carrying its full path under this
// role, since the visible text is only a name. Double-click and Enter both reach open, which
// passes the stored path to setPath; that rebuilds the list and then emits pathChanged.
constexpr int kPathRole = Qt::UserRole + 1;
}

// The signal raised here comes before anyone can connect to it, so an owner must read path() once
// itself.
DirListBox::DirListBox(QWidget* parent) : QListWidget(parent) {
  connect(this, &QListWidget::itemDoubleClicked, this, &DirListBox::open);
  try {
    setPath(QDir::currentPath());
  } catch (const store::Error&) {
    setPath(QDir::rootPath());
  }
}

bool DirListBox::event(QEvent* event) {
  bool handled = QListWidget::event(event);
  // Painted after the base class, or the list would cover the ring.
  if (event->type() == QEvent::Paint) paintFocusRing(this);
  return handled;
}

void DirListBox::setPath(const QString& requested) {
  QFileInfo info(requested);
  QDir dir(requested);
  // Throws before clear, so a failure keeps the old list.
  if (!info.exists() || !info.isDir() || !info.isReadable() || !dir.isReadable())
    store::throwDeviceUnavailable(requested.toStdString());
  QString path = QDir::cleanPath(info.absoluteFilePath());
  QStringList subfolders = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Readable,
                                         QDir::Name | QDir::IgnoreCase);

  clear();
  QStringList chain;
  for (QDir d(path);;) {
    chain.prepend(d.absolutePath());
    // cdUp fails at the root, which ends the chain.
    if (!d.cdUp()) break;
  }
  int depth = 0;
  for (const QString& p : chain) {
    QString name = p == QDir::rootPath() ? p : QFileInfo(p).fileName();
    auto* item = new QListWidgetItem(QString(depth * 2, ' ') + name, this);
    item->setData(kPathRole, p);
    if (p == path) setCurrentItem(item);
    ++depth;
  }
  for (const QString& s : subfolders) {
    auto* item = new QListWidgetItem(QString(depth * 2, ' ') + s, this);
    item->setData(kPathRole, QDir(path).filePath(s));
  }
  path_ = path;
  emit pathChanged();
}

void DirListBox::open(QListWidgetItem* item) {
  if (!item) return;
  try {
    setPath(item->data(kPathRole).toString());
  } catch (const store::Error&) {
    // An unreadable folder is not opened; the list stays where it was.
  }
}

void DirListBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    open(currentItem());
    return;
  }
  QListWidget::keyPressEvent(event);
}

}  // namespace ui
