#include "server/app/OwnConsole.h"

#include <windows.h>

namespace zelnor {

void ReleaseOwnConsole() {
  // A console shared with its starter (a command prompt) counts two
  // processes or more; one made for this program alone counts one.
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) == 1) ::FreeConsole();
}

}  // namespace zelnor
