#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlainMainLoop.h"
#include "server/app/ServUnit.h"
#include "server/app/ServerOptions.h"
#include "server/app/SignalWatcher.h"
#include "server/ports/KavUSBDevice.h"

namespace {

constexpr uint32_t StatusIntervalMs = 1000;
constexpr int ExitUsage = 2;

void PrintStatus(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // A blank line sets each rebuild apart from the next.
  text += "\n";
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

int RunServer(const TServerOptions& options) {
  // The loop starts no thread; the watcher blocks the signals before any
  // other thread exists, so that every thread inherits the mask, and goes
  // before the loop, so that its thread is gone before the loop it quits.
  TPlainMainLoop mainLoop;
  TSignalWatcher signals;
  signals.Watch([&mainLoop] { mainLoop.Quit(); });
  TKavUSBDevice device;
  {
    TServUnit server(mainLoop, device);
    TMainLoop::TTimerId statusTimer = 0;
    if (options.PrintStatus) {
      PrintStatus(server.RebuildStatus());
      statusTimer = mainLoop.StartTimer(StatusIntervalMs, [&server] { PrintStatus(server.RebuildStatus()); });
    }
    mainLoop.Run();
    if (statusTimer != 0) mainLoop.StopTimer(statusTimer);
  }
  // Nothing more to do for the socket layer on this system: sockets need no
  // process-wide start or end.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  TServerOptions options = ParseServerOptions(arguments);
  switch (options.Action) {
    case TServerOptions::TAction::Help:
      std::fputs(ServerUsage().c_str(), stdout);
      return 0;
    case TServerOptions::TAction::Version:
      std::printf("ZelnorServer %s\n", ZELNOR_VERSION);
      return 0;
    case TServerOptions::TAction::Error:
      std::fprintf(stderr, "ZelnorServer: %s\n\n%s", options.Error.c_str(), ServerUsage().c_str());
      return ExitUsage;
    case TServerOptions::TAction::Run:
      break;
  }
  try {
    return RunServer(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ZelnorServer: %s\n", error.what());
    return 1;
  }
}
