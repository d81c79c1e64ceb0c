/*
 * Turns the command line into TServerOptions with CLI11, and writes the usage text.
 * ParseServerOptions hands the parser the arguments reversed, as its vector form reads them, with
 * "--name=" split into a name and an empty value. Flags and value options write into options, or
 * into locals that are checked after parsing: the keep-alive times, the allowed networks and the
 * advertise name. Help and version end the parse by exception the moment they are read. Parse
 * errors and leftover arguments become an Error action with a reason in the program's own wording.
 */
#include "server/app/ServerOptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string>
#include <vector>

#include "server/ports/PortLimits.h"
#include "server/transport/DServerSocks.h"

namespace zelnor {

namespace {

constexpr std::string_view ListenOption = "--listen";
constexpr std::string_view AdvertiseNameOption = "--advertise-name";
constexpr std::string_view NoAdvertiseOption = "--no-advertise";
constexpr std::string_view MetricsOption = "--metrics";
constexpr std::string_view MaxConnectionsOption = "--max-connections";
constexpr std::string_view RetryIntervalOption = "--device-retry-interval";
constexpr std::string_view KeepAliveOption = "--keepalive";
constexpr std::string_view AllowOption = "--allow";
// Far beyond what any system gives one process in descriptors.
constexpr size_t MostConnectionsAsked = 1u << 24;

// What the usage says differently on each system: how the server is ended,
// when it has a window, whether it serves metrics, whether it runs as a
// service, and where its device library comes from.
#ifdef _WIN32
constexpr std::string_view ServiceOption = "--service";
// Ends the usage's sentence "until interrupted (...)".
constexpr const char* EndedBy = "Ctrl-C, Ctrl-Break or closing the console";
// Empty on Windows, so the usage there names no --metrics.
constexpr const char* MetricsUsage = "";
constexpr const char* MetricsHelp = "";
constexpr const char* ServiceUsage = " [--service]";
constexpr const char* ServiceHelp =
    "  --service           run as the Windows service ZelnorServer, started and\n"
    "                      stopped by the service control manager; events go to\n"
    "                      the event log (source ZelnorServer)\n";
constexpr const char* NoWindowHeadlessHelp = "run without a window\n";
// Chosen over NoWindowHeadlessHelp when ServerUsage is told the program has a window.
constexpr const char* WindowHeadlessHelp =
    "run in the console it was started from, without a window\n"
    "                      (as the service does)\n";
// Ends mid-sentence; ServerUsage appends the text about the KAVUSB_SIM variable after it.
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

// Taken by value, so whatever was parsed so far is kept alongside the Error action and its reason.
TServerOptions Failed(TServerOptions options, std::string reason) {
  options.Action = TServerOptions::TAction::Error;
  options.Error = std::move(reason);
  return options;
}

// Decimal digits only, their leading zeros dropped: the parser would read
// "0x10" as hexadecimal and "010" as octal, and take a sign or blanks.
CLI::Validator DecimalDigits() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // Rejects empty text and anything but digits, so signs, blanks and "0x" prefixes fail here
        // before the parser converts.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return "not decimal digits";
        // Leading zeros go, but one character always stays: "007" becomes "7", "000" becomes "0",
        // and "0" is kept.
        text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
        return {};
      },
      "DIGITS");
}

// An option whose value is a whole number from least to most.
template <typename TNumber>
CLI::Option* AddWholeNumber(CLI::App& app, std::string_view name, std::optional<TNumber>& target, size_t least,
                            size_t most) {
  // The digits validator runs as a transform before the range check, so "010" is checked and
  // stored as 10.
  return app.add_option_function<TNumber>(std::string(name), [&target](const TNumber& value) { target = value; })
      ->transform(DecimalDigits())
      ->check(CLI::Range(static_cast<TNumber>(least), static_cast<TNumber>(most)));
}

CLI::Option* AddText(CLI::App& app, std::string_view name, std::optional<std::string>& target) {
  // Any text is kept, including the empty value that "--name=" produces.
  return app.add_option_function<std::string>(std::string(name),
                                               [&target](const std::string& value) { target = value; });
}

// The arguments as the parser takes them: last first, and "--name=" as
// "--name" and an empty value, which the parser would otherwise read as
// "--name" taking the next argument.
std::vector<std::string> ParserArguments(std::span<const std::string_view> arguments) {
  std::vector<std::string> reversed;
  for (auto argument = arguments.rbegin(); argument != arguments.rend(); ++argument) {
    // Matches "--listen=" but not "--=", which is too short, or "--a=b=", whose first = is not its
    // last character.
    if (argument->starts_with("--") && argument->size() > 3 && argument->ends_with('=') &&
        argument->find('=') == argument->size() - 1) {
      // The empty value is pushed first and then the name, so in the reversed vector the parser
      // reads the name, then the empty value.
      reversed.emplace_back();
      reversed.emplace_back(argument->substr(0, argument->size() - 1));
    } else {
      reversed.emplace_back(*argument);
    }
  }
  return reversed;
}

// What an option with a value needs, said when its value is missing or
// refused.
struct TValueOption {
  const CLI::Option* Option;
  std::string Needs;
};

// The reason for a parse error, in the program's own words where it
// concerns one of the options with a value.
std::string ReasonOf(const CLI::ParseError& error, const std::vector<TValueOption>& valueOptions) {
  const std::string_view message = error.what();
  for (const TValueOption& value : valueOptions) {
    const std::string name = value.Option->get_name();
    // Only an error message that starts with this option's name and a colon is reworded.
    if (!message.starts_with(name + ":")) continue;
    const bool once = value.Option->get_multi_option_policy() == CLI::MultiOptionPolicy::Throw;
    // Only --metrics has the Throw policy, so only it can fail for being repeated; any other error
    // for a listed option yields its Needs text.
    return "option '" + name + "' " + (once && value.Option->count() > 1 ? "given more than once" : value.Needs);
  }
  // Errors about no listed option keep the parser's own message.
  return std::string(message);
}

// Arguments that are no option of the program: the first one named.
std::string ExtraReason(const std::string& argument) {
  // "-x" gives "unknown option '-x'"; "extra" gives "unexpected argument 'extra'".
  return argument.starts_with("-") ? "unknown option '" + argument + "'" : "unexpected argument '" + argument + "'";
}

std::string WholeNumberNeeds(size_t least, size_t most) {
  return "needs a whole number from " + std::to_string(least) + " to " + std::to_string(most);
}

// The comma-separated items of text, empty ones kept.
std::vector<std::string> Items(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  // "a,,b" gives "a", "" and "b"; "" gives one empty item; "a," ends with an empty item.
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
    items.push_back(text.substr(start, comma - start));
  items.push_back(text.substr(start));
  return items;
}

// A whole decimal number from 1 to most, without sign, blanks or unit.
std::optional<uint32_t> WholeNumberUpTo(const std::string& text, uint32_t most) {
  // At most 10 digits keeps stoull within uint64_t. The bound check then applies most, and an
  // empty item fails here.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const uint64_t value = std::stoull(text);
  if (value < 1 || value > most) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// "IDLE,INTERVAL,COUNT"; the reason naming the bad item otherwise.
std::string ReadKeepAlive(const std::string& text, TKeepAliveTimes& times) {
  const std::string option = "option '" + std::string(KeepAliveOption) + "' ";
  const std::vector<std::string> items = Items(text);
  // Exactly three items are needed: "30,10" fails with this format reason.
  if (items.size() != 3) return option + "needs IDLE,INTERVAL,COUNT (seconds, seconds, probes)";
  struct TItem {
    const char* Name;
    uint32_t Most;
    uint32_t& Target;
  };
  // Each field is paired by position with its item and writes through a reference into times.
  const TItem fields[] = {{"IDLE", MaxKeepAliveSeconds, times.IdleSeconds},
                          {"INTERVAL", MaxKeepAliveSeconds, times.IntervalSeconds},
                          {"COUNT", MaxKeepAliveCount, times.Count}};
  for (size_t index = 0; index < items.size(); ++index) {
    const std::optional<uint32_t> value = WholeNumberUpTo(items[index], fields[index].Most);
    // The first bad item names its field: "30,x,5" fails on INTERVAL 'x'.
    if (!value)
      return option + fields[index].Name + " '" + items[index] + "' " + WholeNumberNeeds(1, fields[index].Most);
    fields[index].Target = *value;
  }
  return {};
}

// Every network of every --allow value; the reason naming the bad item
// otherwise.
std::string ReadAllowed(const std::vector<std::string>& values, std::vector<TIPv4Network>& networks) {
  // Every --allow value is split at commas. The first item that is not a network ends the read
  // with networks partly filled, though the caller then returns an Error.
  for (const std::string& value : values)
    for (const std::string& item : Items(value)) {
      std::optional<TIPv4Network> network = ParseIPv4Network(item);
      if (!network)
        return "option '" + std::string(AllowOption) + "': '" + item +
               "' is not an IPv4 network (a.b.c.d/n, no bits set past the prefix, or a.b.c.d)";
      networks.push_back(*network);
    }
  return {};
}

// A DNS-SD instance name: one label, any bytes but control characters.
bool UsableAdvertiseName(const std::string& name) {
  if (name.empty() || name.size() > MaxAdvertiseNameLength) return false;
  // Bytes from 0x80 up pass, so multi-byte UTF-8 names are kept whole; only ASCII control
  // characters and DEL fail.
  for (unsigned char c : name)
    if (c < ' ' || c == 0x7F) return false;
  return true;
}

}  // namespace

TServerOptions ParseServerOptions(std::span<const std::string_view> arguments) {
  TServerOptions options;
  CLI::App app;
  // The usage is ServerUsage's; help and version win over any other
  // argument, as soon as they are read.
  app.set_help_flag();
  // Unknown arguments are left in remaining() instead of being thrown, so ExtraReason can word
  // them.
  app.allow_extras();
  // A value given again replaces the one before; only --metrics refuses.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // trigger_on_parse runs the callback as soon as the flag is read, throwing before later
  // arguments are checked. The set_help_flag() call above removed the parser's own help flag, so
  // -h and --help come only from here.
  app.add_flag_callback("-h,--help", [] { throw CLI::CallForHelp(); })->trigger_on_parse();
  app.add_flag_callback("--version", [] { throw CLI::CallForVersion(); })->trigger_on_parse();
  app.add_flag("--status", options.PrintStatus);
  app.add_flag("--headless", options.Headless);
  app.add_flag("--no-device-recovery", options.NoDeviceRecovery);
  bool noAdvertise = false;
  // Read into a local and inverted into options.Advertise once parsing succeeds.
  app.add_flag(std::string(NoAdvertiseOption), noAdvertise);
#ifdef _WIN32
  app.add_flag(std::string(ServiceOption), options.Service);
#endif
  std::optional<std::string> keepAlive;
  std::vector<std::string> allowed;
  // Pairs each value option with the wording ReasonOf uses for it. --allow takes exactly one
  // argument per occurrence and keeps them all.
  const std::vector<TValueOption> valueOptions = {
      {AddText(app, KeepAliveOption, keepAlive), "needs IDLE,INTERVAL,COUNT"},
      // Repeated, each value adds its networks.
      {app.add_option(std::string(AllowOption), allowed)
           ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
           ->expected(1)
           ->allow_extra_args(false),
       "needs NETWORK[,NETWORK...]"},
      {AddText(app, ListenOption, options.ListenAddress), "needs an address"},
      {AddText(app, AdvertiseNameOption, options.AdvertiseName), "needs a name"},
      // One page only: a second address would silently replace the first.
      {AddText(app, MetricsOption, options.MetricsAddress)->multi_option_policy(CLI::MultiOptionPolicy::Throw),
       "needs ADDRESS:PORT"},
      {AddWholeNumber(app, MaxConnectionsOption, options.MaxConnections, 1, MostConnectionsAsked),
       WholeNumberNeeds(1, MostConnectionsAsked)},
      {AddWholeNumber(app, RetryIntervalOption, options.DeviceRetryIntervalMs, MinDeviceRetryIntervalMs,
                      MaxDeviceRetryIntervalMs),
       WholeNumberNeeds(MinDeviceRetryIntervalMs, MaxDeviceRetryIntervalMs)},
  };
  try {
    app.parse(ParserArguments(arguments));
  } catch (const CLI::CallForHelp&) {
    options.Action = TServerOptions::TAction::Help;
    return options;
  } catch (const CLI::CallForVersion&) {
    options.Action = TServerOptions::TAction::Version;
    return options;
  } catch (const CLI::ParseError& error) {
    return Failed(options, ReasonOf(error, valueOptions));
  }
  // Only the first leftover argument is reported.
  if (!app.remaining().empty()) return Failed(options, ExtraReason(app.remaining().front()));
  if (keepAlive) {
    TKeepAliveTimes times;
    // times is stored only when all three items read, so a failure leaves options.KeepAlive unset.
    if (std::string reason = ReadKeepAlive(*keepAlive, times); !reason.empty()) return Failed(options, reason);
    options.KeepAlive = times;
  }
  // With no --allow given, nothing is read and AllowedNetworks stays empty.
  if (std::string reason = ReadAllowed(allowed, options.AllowedNetworks); !reason.empty())
    return Failed(options, reason);
  options.Advertise = !noAdvertise;
  // Checked even with --no-advertise, so a bad name fails either way.
  if (options.AdvertiseName && !UsableAdvertiseName(*options.AdvertiseName))
    return Failed(options, "option '" + std::string(AdvertiseNameOption) + "' needs a name of 1 to " +
                               std::to_string(MaxAdvertiseNameLength) + " bytes without control characters");
  return options;
}

std::string ServerUsage(std::string_view program, bool hasWindow) {
  const char* headlessHelp = hasWindow ? WindowHeadlessHelp : NoWindowHeadlessHelp;
  // Continuation lines line up under the first option: for a 12-character program name the indent
  // is 7 + 12 = 19 spaces.
  const std::string indent(std::string_view("Usage: ").size() + program.size(), ' ');
  return "Usage: " + std::string(program) + " [--headless] [--status] [--listen ADDRESS] [--max-connections N]\n" +
         indent + " [--allow NETWORK[,NETWORK...]] [--keepalive IDLE,INTERVAL,COUNT]\n" + indent +
         " [--no-device-recovery] [--device-retry-interval MS]\n" + indent +
         " [--advertise-name NAME | --no-advertise]" +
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
         "  --allow NETWORK[,NETWORK...]  take connections only from these IPv4\n"
         "                      networks (a.b.c.d/n or a.b.c.d; may be repeated);\n"
         "                      others are closed as they come, unread (default:\n"
         "                      every address). A network rule, no authentication\n"
         "  --keepalive IDLE,INTERVAL,COUNT  ask a peer silent for IDLE seconds every\n"
         "                      INTERVAL seconds; COUNT unanswered asks drop it\n"
         "                      (default: " +
         std::to_string(DefaultKeepAlive.IdleSeconds) + "," + std::to_string(DefaultKeepAlive.IntervalSeconds) + "," +
         std::to_string(DefaultKeepAlive.Count) +
         ")\n"
         "  --no-device-recovery  keep a port whose device went missing or failed out\n"
         "                      of service until restart (default: look for the\n"
         "                      device again and resume where it was)\n"
         "  --device-retry-interval MS  look for such a device every MS milliseconds\n"
         "                      (default: " +
         std::to_string(DeviceRetryIntervalMs) + ")\n" +
         "  --advertise-name NAME  announce the server on the local network (DNS-SD,\n"
         "                      _zelnor._tcp) as NAME (default: the host's name)\n"
         "  --no-advertise      do not announce the server (a server that listens on\n"
         "                      127.0.0.1 never does)\n" +
         MetricsHelp + ServiceHelp +
         "  --help              show this help and exit\n"
         "  --version           show the version and exit\n"
         "\n" +
         DeviceLibraryHelp +
         " reads its devices from the KAVUSB_SIM environment\n"
         "variable. Events (start, listening, device faults, shutdown) go to standard\n"
         "error, one line each.\n";
}

}  // namespace zelnor
