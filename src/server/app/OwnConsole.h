#pragma once

namespace zelnor {

// Windows: the server is a console program, so that started from a console
// it writes its log and status lines there and takes Ctrl-C. Started from
// Explorer, the console the system made for it alone goes away before the
// window opens.
void ReleaseOwnConsole();

}  // namespace zelnor
