// Writes the window's icon as hicolor PNGs: render-icon OUTDIR SIZE...
#include <QApplication>
#include <QDir>
#include <QImage>

#include "ui/AppIcon.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc < 3) return 2;
  const QString out = QString::fromLocal8Bit(argv[1]);
  const QIcon icon = ui::appIcon();
  for (int i = 2; i < argc; ++i) {
    const int size = QString::fromLocal8Bit(argv[i]).toInt();
    // The icon is drawn for small sizes; larger ones are scaled from the largest drawing.
    QImage image = icon.pixmap(QSize(size, size)).toImage();
    if (image.width() != size)
      image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QString dir = QString("%1/%2x%2/apps").arg(out).arg(size);
    if (!QDir().mkpath(dir) || !image.save(dir + "/importa-tabelas.png")) return 1;
  }
  return 0;
}
