#include <windows.h>

#include <clocale>

#include "tools/packettest/MainUnit_win32.h"


using namespace zelnor;

int main() {
  // Packet time stamps are shown in the user's time format.
  std::setlocale(LC_TIME, "");
  TMainForm MainForm;
  if (!MainForm.Show(SW_SHOWNORMAL)) return 1;
  return MainForm.Run();
}
