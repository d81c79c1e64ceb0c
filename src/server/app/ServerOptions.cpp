#include "server/app/ServerOptions.h"

TServerOptions ParseServerOptions(std::span<const std::string_view> arguments) {
  TServerOptions options;
  for (std::string_view argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      options.Action = TServerOptions::TAction::Help;
      return options;
    }
    if (argument == "--version") {
      options.Action = TServerOptions::TAction::Version;
      return options;
    }
    if (argument == "--status") {
      options.PrintStatus = true;
    } else if (argument == "--headless") {
      options.Headless = true;
    } else {
      options.Action = TServerOptions::TAction::Error;
      options.Error = argument.starts_with("-") ? "unknown option '" + std::string(argument) + "'"
                                                : "unexpected argument '" + std::string(argument) + "'";
      return options;
    }
  }
  return options;
}

std::string ServerUsage() {
  return "Usage: ZelnorServer [--headless] [--status]\n"
         "Serves three input devices (TCP ports 60688, 60689, 60690) and one output\n"
         "device (TCP port 60672) until interrupted (SIGINT or SIGTERM).\n"
         "\n"
         "  --headless  run without a window (also where there is no display: none of\n"
         "              DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set)\n"
         "  --status    print the status of the four ports once a second\n"
         "  --help      show this help and exit\n"
         "  --version   show the version and exit\n"
         "\n"
         "The device library is libKavUSB, found next to the program; the simulated\n"
         "one reads its devices from the KAVUSB_SIM environment variable.\n";
}
