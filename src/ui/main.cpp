#include <QApplication>

#include "AppIcon.h"
#include "frmActualiza.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setWindowIcon(ui::appIcon());
  ui::frmActualiza window;
  window.show();
  return app.exec();
}
