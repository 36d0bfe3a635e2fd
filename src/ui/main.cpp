// The windowed program: sets up Qt in Portuguese and shows the window.
#include <signal.h>
#include <sys/prctl.h>

#include <QApplication>

#include "AppIcon.h"
#include "QtTranslation.h"
#include "frmActualiza.h"

int main(int argc, char** argv) {
  // The password lives in this process's memory: no core file may carry it away.
  ::prctl(PR_SET_DUMPABLE, 0);
  // A reader that dies turns the next write to it into SIGPIPE; the write's error says enough.
  ::signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  app.setWindowIcon(ui::appIcon());
  ui::installQtTranslation(app);
  ui::frmActualiza window;
  window.show();
  return app.exec();
}
