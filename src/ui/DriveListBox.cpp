// Finding the machine's mounted file systems and naming the one a path is on.
#include "DriveListBox.h"

#include <QDir>
#include <QStorageInfo>

namespace ui {

DriveListBox::DriveListBox(QWidget* parent) : QComboBox(parent) {
  QStringList drives = machineDrives();
  setDrives(drives, driveOf(QDir::currentPath(), drives));
  // Not activated: choosing the drive already shown is no change.
  connect(this, &QComboBox::currentIndexChanged, this, &DriveListBox::driveChanged);
}

QStringList DriveListBox::machineDrives() {
  QStringList out;
  for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
    if (!s.isValid() || !s.isReady()) continue;
    const QString root = s.rootPath();
    const QByteArray type = s.fileSystemType();
    // Kernel and packaging file systems are not places a person keeps files.
    if (root.startsWith("/proc") || root.startsWith("/sys") || root.startsWith("/dev") ||
        root.startsWith("/run") || root.startsWith("/snap") || type == "tmpfs" ||
        type == "squashfs" || (type == "overlay" && root != "/"))
      continue;
    if (!out.contains(root)) out << root;
  }
  if (!out.contains(QDir::rootPath())) out.prepend(QDir::rootPath());
  out.sort();
  return out;
}

QString DriveListBox::driveOf(const QString& path, const QStringList& drives) {
  QString best = QDir::rootPath();
  for (const QString& d : drives) {
    QString prefix = d.endsWith('/') ? d : d + '/';
    if ((path == d || path.startsWith(prefix)) && d.size() > best.size()) best = d;
  }
  return best;
}

void DriveListBox::setDrives(const QStringList& drives, const QString& current) {
  blockSignals(true);
  clear();
  addItems(drives);
  setCurrentIndex(std::max(0, static_cast<int>(drives.indexOf(current))));
  blockSignals(false);
}

}  // namespace ui
