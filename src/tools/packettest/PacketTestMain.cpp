#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/packettest/MainUnit.h"

namespace zelnor {

namespace {

constexpr const char* Usage =
    "Usage: ZelnorPacketTest [Qt options]\n"
    "A window that connects to input port 0 or to the output port of a\n"
    "ZelnorServer, switches its clock, starts streaming, fetches packets or\n"
    "sends packets typed as bit strings, and logs every result.\n"
    "\n"
    "  --help    show this help and exit\n"
    "\n"
    "It needs a display: DISPLAY or WAYLAND_DISPLAY set, or a Qt platform\n"
    "named in QT_QPA_PLATFORM.\n";

bool AskedForHelp(int argc, char** argv) {
  for (int at = 1; at < argc; ++at)
    if (std::strcmp(argv[at], "--help") == 0 || std::strcmp(argv[at], "-h") == 0) return true;
  return false;
}

// Qt itself would abort where it has nothing to show the window on; a
// platform named on the command line (-platform) is Qt's to check.
bool DisplayAvailable(int argc, char** argv) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  for (int at = 1; at < argc; ++at)
    if (std::strcmp(argv[at], "-platform") == 0 || std::strcmp(argv[at], "--platform") == 0) return true;
  return false;
}

}  // namespace

}  // namespace zelnor

using namespace zelnor;

int main(int argc, char** argv) {
  // Answered before Qt starts, so that they work without a display.
  if (AskedForHelp(argc, argv)) {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (!DisplayAvailable(argc, argv)) {
    std::fputs("ZelnorPacketTest: no display to show the window on (none of DISPLAY, WAYLAND_DISPLAY or "
               "QT_QPA_PLATFORM is set)\n",
               stderr);
    return 1;
  }
  QApplication application(argc, argv);
  TMainForm MainForm;
  MainForm.show();
  return QApplication::exec();
}
