// The windowed program on Windows: shows the window and runs its messages.
#include <windows.h>

#include "frmActualiza.h"
#include "platform/Platform.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // The password lives in this process's memory: no crash report may carry it away.
  platform::startProgram();
  uiwin::frmActualiza window(instance);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Tab, the arrows, Enter and Esc move between the controls as in a dialog.
    if (IsDialogMessageW(window.handle(), &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
