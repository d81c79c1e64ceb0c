#include "server/app/ServerOptions.h"

namespace {

constexpr std::string_view ListenOption = "--listen";
constexpr std::string_view MetricsOption = "--metrics";

TServerOptions Failed(TServerOptions options, std::string reason) {
  options.Action = TServerOptions::TAction::Error;
  options.Error = std::move(reason);
  return options;
}

}  // namespace

TServerOptions ParseServerOptions(std::span<const std::string_view> arguments) {
  TServerOptions options;
  for (size_t at = 0; at < arguments.size(); ++at) {
    std::string_view argument = arguments[at];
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
    } else if (argument == ListenOption) {
      if (++at == arguments.size()) return Failed(options, "option '--listen' needs an address");
      options.ListenAddress = std::string(arguments[at]);
    } else if (argument.starts_with("--listen=")) {
      options.ListenAddress = std::string(argument.substr(ListenOption.size() + 1));
    } else if (argument == MetricsOption) {
      if (++at == arguments.size()) return Failed(options, "option '--metrics' needs ADDRESS:PORT");
      options.MetricsAddress = std::string(arguments[at]);
    } else if (argument.starts_with("--metrics=")) {
      options.MetricsAddress = std::string(argument.substr(MetricsOption.size() + 1));
    } else {
      return Failed(options, argument.starts_with("-") ? "unknown option '" + std::string(argument) + "'"
                                                        : "unexpected argument '" + std::string(argument) + "'");
    }
  }
  return options;
}

std::string ServerUsage() {
  return "Usage: ZelnorServer [--headless] [--status] [--listen ADDRESS] [--metrics ADDRESS:PORT]\n"
         "Serves three input devices (TCP ports 60688, 60689, 60690) and one output\n"
         "device (TCP port 60672) until interrupted (SIGINT or SIGTERM).\n"
         "\n"
         "  --headless          run without a window (also where there is no display:\n"
         "                      none of DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set)\n"
         "  --status            print the status of the four ports once a second\n"
         "  --listen ADDRESS    listen on this IPv4 address or host name only\n"
         "                      (default: every local address)\n"
         "  --metrics ADDRESS:PORT  serve the ports' counters and states over HTTP\n"
         "                      at /metrics, in the Prometheus text format (default: off)\n"
         "  --help              show this help and exit\n"
         "  --version           show the version and exit\n"
         "\n"
         "The device library is libKavUSB, loaded by name from the program's library\n"
         "folder; the simulated one reads its devices from the KAVUSB_SIM environment\n"
         "variable. Events (start, listening, device faults, shutdown) go to standard\n"
         "error, one line each.\n";
}
