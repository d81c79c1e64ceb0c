#include "server/app/ServerOptions.h"

#include <string>

#include "server/ports/PortLimits.h"
#include "server/transport/DServerSocks.h"

namespace {

constexpr std::string_view ListenOption = "--listen";
constexpr std::string_view MetricsOption = "--metrics";
constexpr std::string_view MaxConnectionsOption = "--max-connections";
constexpr std::string_view RetryIntervalOption = "--device-retry-interval";
// Far beyond what any system gives one process in descriptors.
constexpr size_t MostConnectionsAsked = 1u << 24;

// What the usage says differently on each system: how the server is ended,
// when it has a window, whether it serves metrics, whether it runs as a
// service, and where its device library comes from.
#ifdef _WIN32
constexpr std::string_view ServiceOption = "--service";
constexpr const char* EndedBy = "Ctrl-C, Ctrl-Break or closing the console";
constexpr const char* MetricsUsage = "";
constexpr const char* MetricsHelp = "";
constexpr const char* ServiceUsage = " [--service]";
constexpr const char* ServiceHelp =
    "  --service           run as the Windows service ZelnorServer, started and\n"
    "                      stopped by the service control manager; events go to\n"
    "                      the event log (source ZelnorServer)\n";
constexpr const char* NoWindowHeadlessHelp = "run without a window\n";
constexpr const char* WindowHeadlessHelp =
    "run in the console it was started from, without a window\n"
    "                      (as the service does)\n";
constexpr const char* DeviceLibraryHelp =
    "The device library is KavUSB.dll from the program's folder or the system\n"
    "folder (never the current folder or PATH), else the simulated one from the\n"
    "folder \"simulated\" beside the program, which";
#else
constexpr const char* EndedBy = "SIGINT or SIGTERM";
constexpr const char* ServiceUsage = "";
constexpr const char* ServiceHelp = "";
constexpr const char* MetricsUsage = " [--metrics ADDRESS:PORT]";
constexpr const char* MetricsHelp =
    "  --metrics ADDRESS:PORT  serve the ports' counters and states over HTTP\n"
    "                      at /metrics, in the Prometheus text format (default: off)\n";
constexpr const char* NoWindowHeadlessHelp =
    "accepted, as the service passes it; this program has no window\n"
    "                      (ZelnorServerWindow is the same server with one)\n";
constexpr const char* WindowHeadlessHelp =
    "run without a window (also where there is no display:\n"
    "                      none of DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set)\n";
constexpr const char* DeviceLibraryHelp =
    "The device library is libKavUSB, loaded by name from the program's library\n"
    "folder; the simulated one";
#endif

TServerOptions Failed(TServerOptions options, std::string reason) {
  options.Action = TServerOptions::TAction::Error;
  options.Error = std::move(reason);
  return options;
}

// A whole number from least to most, or none.
std::optional<size_t> WholeNumber(std::string_view text, size_t least, size_t most) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  size_t count = 0;
  for (char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    count = count * 10 + static_cast<size_t>(digit - '0');
  }
  if (count < least || count > most) return std::nullopt;
  return count;
}

// The value of an option given as "--name value" or "--name=value"; empty
// when it is missing. Moves at past a separate value.
std::string_view OptionValue(std::span<const std::string_view> arguments, size_t& at, std::string_view name) {
  if (arguments[at] != name) return arguments[at].substr(name.size() + 1);
  return ++at < arguments.size() ? arguments[at] : std::string_view();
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
    } else if (argument == "--no-device-recovery") {
      options.NoDeviceRecovery = true;
    } else if (argument == RetryIntervalOption || argument.starts_with("--device-retry-interval=")) {
      std::optional<size_t> ms =
          WholeNumber(OptionValue(arguments, at, RetryIntervalOption), MinDeviceRetryIntervalMs,
                      MaxDeviceRetryIntervalMs);
      if (!ms)
        return Failed(options, "option '--device-retry-interval' needs a whole number from " +
                                   std::to_string(MinDeviceRetryIntervalMs) + " to " +
                                   std::to_string(MaxDeviceRetryIntervalMs));
      options.DeviceRetryIntervalMs = static_cast<uint32_t>(*ms);
#ifdef _WIN32
    } else if (argument == ServiceOption) {
      options.Service = true;
#endif
    } else if (argument == ListenOption) {
      if (++at == arguments.size()) return Failed(options, "option '--listen' needs an address");
      options.ListenAddress = std::string(arguments[at]);
    } else if (argument.starts_with("--listen=")) {
      options.ListenAddress = std::string(argument.substr(ListenOption.size() + 1));
    } else if (argument == MetricsOption || argument.starts_with("--metrics=")) {
      // One page only: a second address would silently replace the first.
      if (options.MetricsAddress) return Failed(options, "option '--metrics' given more than once");
      if (argument != MetricsOption)
        options.MetricsAddress = std::string(argument.substr(MetricsOption.size() + 1));
      else if (++at < arguments.size())
        options.MetricsAddress = std::string(arguments[at]);
      else
        return Failed(options, "option '--metrics' needs ADDRESS:PORT");
    } else if (argument == MaxConnectionsOption || argument.starts_with("--max-connections=")) {
      options.MaxConnections = WholeNumber(OptionValue(arguments, at, MaxConnectionsOption), 1, MostConnectionsAsked);
      if (!options.MaxConnections)
        return Failed(options, "option '--max-connections' needs a whole number from 1 to " +
                                   std::to_string(MostConnectionsAsked));
    } else {
      return Failed(options, argument.starts_with("-") ? "unknown option '" + std::string(argument) + "'"
                                                        : "unexpected argument '" + std::string(argument) + "'");
    }
  }
  return options;
}

std::string ServerUsage(std::string_view program, bool hasWindow) {
  const char* headlessHelp = hasWindow ? WindowHeadlessHelp : NoWindowHeadlessHelp;
  const std::string indent(std::string_view("Usage: ").size() + program.size(), ' ');
  return "Usage: " + std::string(program) + " [--headless] [--status] [--listen ADDRESS] [--max-connections N]\n" +
         indent + " [--no-device-recovery] [--device-retry-interval MS]" +
         MetricsUsage + ServiceUsage +
         "\n"
         "Serves three input devices (TCP ports 60688, 60689, 60690) and one output\n"
         "device (TCP port 60672) until interrupted (" +
         EndedBy +
         ").\n"
         "\n"
         "  --headless          " +
         headlessHelp +
         "  --status            print the status of the four ports once a second\n"
         "  --listen ADDRESS    listen on this IPv4 address or host name only\n"
         "                      (default: every local address)\n"
         "  --max-connections N at most N connections to the four ports together;\n"
         "                      more are closed as they come (default: " +
         std::to_string(DefaultMaxServerConnections) +
         ")\n"
         "  --no-device-recovery  keep a port whose device went missing or failed out\n"
         "                      of service until restart (default: look for the\n"
         "                      device again and resume where it was)\n"
         "  --device-retry-interval MS  look for such a device every MS milliseconds\n"
         "                      (default: " +
         std::to_string(DeviceRetryIntervalMs) + ")\n" +
         MetricsHelp + ServiceHelp +
         "  --help              show this help and exit\n"
         "  --version           show the version and exit\n"
         "\n" +
         DeviceLibraryHelp +
         " reads its devices from the KAVUSB_SIM environment\n"
         "variable. Events (start, listening, device faults, shutdown) go to standard\n"
         "error, one line each.\n";
}
