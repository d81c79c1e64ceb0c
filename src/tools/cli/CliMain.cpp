// zelnor: inspect, read, write and record the ports of a Zelnor server from
// the command line, through the client library.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cmath>
#include <optional>
#include <cstdio>

#include "tools/cli/CallWatch.h"
#include "tools/cli/CliError.h"
#include "tools/cli/ConvertCommand.h"
#include "tools/cli/DiscoverCommand.h"
#include "tools/cli/ReadCommand.h"
#include "tools/cli/StatusReport.h"
#include "tools/cli/WriteCommand.h"

namespace zelnor {

namespace {

constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;
// Slowest and fastest pace write takes: one packet in 1000 s, and far more
// than a port can take.
constexpr double MinRatePerSecond = 0.001;
constexpr double MaxRatePerSecond = 1e9;
// Shortest and longest read --seconds takes.
constexpr double MinReadSeconds = 0.001;
constexpr double MaxReadSeconds = 1e9;

std::atomic<bool> StopRequested{false};

void RequestStop(int) { StopRequested.store(true); }

// Ctrl-C and SIGTERM end a read or write after the packet in hand; a
// reader of standard output that goes away shows as a failed write.
void InstallSignalHandlers() {
  struct sigaction action{};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// A port name or TCP port number into a TPortId, with CLI11's error for
// anything else.
void AddPortOption(CLI::App& command, TPortId& port, const std::string& defaultName) {
  command
      .add_option_function<std::string>(
          "-p,--port",
          [&port](const std::string& text) {
            std::optional<TPortId> parsed = ParsePortId(text);
            if (!parsed) throw CLI::ValidationError("--port", "unknown port \"" + text + "\": use " + PortIdHelp());
            port = *parsed;
          },
          std::string("the port: ") + PortIdHelp())
      ->default_str(defaultName);
}

// A whole number of at least 1, with an error that names no bound.
CLI::Validator AtLeastOne() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        uint64_t value = 0;
        if (!CLI::detail::lexical_cast(text, value) || value == 0)
          return "\"" + text + "\" is not a whole number of at least 1";
        return {};
      },
      "N>=1");
}

// A finite number from min to max, both included; NaN and infinities are
// refused, as are values too small to mean anything.
CLI::Validator FiniteRange(double min, double max) {
  char description[64];
  std::snprintf(description, sizeof description, "%g to %g", min, max);
  const std::string range = description;
  return CLI::Validator(
      [min, max, range](std::string& text) -> std::string {
        double value = 0;
        if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value) || value < min || value > max)
          return "\"" + text + "\" is not a number from " + range;
        return {};
      },
      range);
}

void AddSettingOptions(CLI::App& command, TPortSettings& settings) {
  command.add_option("-f,--freq", settings.FreqHz, "stream clock in Hz (0 stops it); unchanged when not given")
      ->check(CLI::Range(0, MaxFreqHz()));
  command.add_option("-b,--bits", settings.PacketBits, "packet length in bits; unchanged when not given")
      ->check(CLI::PositiveNumber);
}

int RunStatusOf(const std::string& host, bool json);

// Without a host, the one server a browse finds, said on standard error;
// several are listed, and none leaves the local machine's.
constexpr const char* LocalHost = "127.0.0.1";

std::optional<std::string> ChosenHost(const std::optional<std::string>& given) {
  if (given) return given;
  const std::vector<ZLX_SERVER> servers = DiscoverServers(DefaultDiscoverSeconds);
  if (servers.empty()) return LocalHost;
  if (servers.size() > 1) {
    std::fputs(("zelnor: several servers answered; name one:\n" + DiscoverTable(servers)).c_str(), stderr);
    return std::nullopt;
  }
  std::fprintf(stderr, "zelnor: using %s (%s), the one server found\n", servers[0].name, servers[0].address);
  return std::string(servers[0].address);
}

int RunStatus(const std::optional<std::string>& givenHost, bool json) {
  const std::optional<std::string> host = ChosenHost(givenHost);
  if (!host) return ExitFailure;
  return RunStatusOf(*host, json);
}

int RunDiscover(double timeoutSeconds, bool json) {
  const std::vector<ZLX_SERVER> servers = DiscoverServers(timeoutSeconds);
  std::fputs((json ? DiscoverJson(servers) : DiscoverTable(servers)).c_str(), stdout);
  return DiscoverExitCode(servers);
}

int RunStatusOf(const std::string& host, bool json) {
  std::vector<TPortStatus> ports = ProbeServer(host);
  std::fputs((json ? StatusJson(host, ports) : StatusTable(host, ports)).c_str(), stdout);
  return StatusExitCode(ports);
}

bool ShowProgress(const TReadOptions& options) {
  // Packet lines on the same terminal would be torn by it.
  bool outputOnTerminal = options.Output.empty() && isatty(STDOUT_FILENO);
  return isatty(STDERR_FILENO) && !outputOnTerminal;
}

// One positional argument alone is always write's input, so that a
// mistyped file name is reported as a missing file and never looked up as a
// host; a host comes first, with - after it for standard input.
void SplitWritePositionals(const std::vector<std::string>& given, TWriteOptions& options) {
  if (!given[1].empty()) {
    options.Host = given[0];
    options.Input = given[1];
  } else if (!given[0].empty()) {
    options.Input = given[0];
  }
}

}  // namespace

}  // namespace zelnor

using namespace zelnor;

int main(int argc, char** argv) {
  CLI::App app{"Inspects, reads, writes and records the ports of a Zelnor server.", "zelnor"};
  // Every error is one line, usage errors included.
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return "zelnor: " + std::string(error.what()) + " (see --help)\n";
  });
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string(ZELNOR_VERSION));
  app.footer("Ports: " + PortIdHelp() +
             ". HOST is a dotted IPv4 address or a host name (default 127.0.0.1).\n"
             "Errors print one line with the library's result code and its meaning.\n"
             "See zelnor(1), or zelnor COMMAND --help.");

  std::optional<std::string> statusHost;
  bool statusJson = false;
  CLI::App* status = app.add_subcommand("status", "Show whether each of the four ports answers and works");
  status->add_option("host", statusHost,
                     "the server's host (default: the one server found on the network, else 127.0.0.1)");
  status->add_flag("--json", statusJson, "one JSON object instead of the table");
  status->footer("Exit status: 0 when all four ports answer and work, 3 when all answer but one or more do not work,\n"
                 "1 when one or more do not answer, or without a host when several servers were found.");

  double discoverSeconds = DefaultDiscoverSeconds;
  bool discoverJson = false;
  CLI::App* discover = app.add_subcommand("discover", "List the servers that announce themselves on the network");
  discover->add_option("-t,--timeout", discoverSeconds, "seconds to wait for answers")
      ->check(FiniteRange(MinDiscoverSeconds, MaxDiscoverSeconds))
      ->capture_default_str();
  discover->add_flag("--json", discoverJson, "one JSON list instead of the lines");
  discover->footer("One line per server: name, host, address, version, and each port's number and device state.\n"
                   "Exit status: 0 when one or more servers answered, 1 when none did, 2 for a usage error.");

  TReadOptions read;
  std::string readFormat = "text";
  std::optional<std::string> readOutput;
  CLI::App* readCommand = app.add_subcommand("read", "Start an input port's stream and write out its packets");
  readCommand->add_option("host", read.Host, "the server's host")->capture_default_str();
  AddPortOption(*readCommand, read.Port, "in0");
  AddSettingOptions(*readCommand, read.Settings);
  readCommand->add_option("--block", read.Settings.BlockBytes, "stream block size in bytes; unchanged when not given")
      ->check(CLI::PositiveNumber);
  auto* count =
      readCommand->add_option("-n,--count", read.Count, "stop after this many packets")->check(AtLeastOne());
  readCommand->add_option("-s,--seconds", read.Seconds, "stop after this many seconds")
      ->check(FiniteRange(MinReadSeconds, MaxReadSeconds))
      ->excludes(count);
  readCommand->add_flag("--keep-streaming", read.KeepStreaming,
                        "leave the clock set by --freq running after the read; by default the port's clock is set "
                        "back to what it was");
  readCommand->add_option("--format", readFormat, "text, hex, bits, json, or vcd (a waveform; needs --freq)")
      ->check(CLI::IsMember({"text", "hex", "bits", "json", "vcd"}))
      ->capture_default_str();
  readCommand->add_option("-o,--output", readOutput,
                          "write to this file instead of standard output; a name ending in .pcap records the packets "
                          "as a pcap file (link type 147, USER0), one ending in .vcd writes a waveform");
  readCommand->footer("Without --count or --seconds it reads until Ctrl-C, then writes out what it read.\n"
                      "text: local time with milliseconds, length, hex; hex and bits: the packet alone;\n"
                      "json: {\"time\":ISO 8601 local time,\"length\":N,\"hex\":\"...\"} per line.\n"
                      "vcd: a Value Change Dump of the port's gap and data lines at the --freq clock,\n"
                      "--bits samples per packet (else all bits of its bytes), each packet at its stamp.");

  TWriteOptions write;
  std::string writeFormat = "auto";
  std::vector<std::string> writePositionals(2);
  CLI::App* writeCommand = app.add_subcommand("write", "Send packets to the output port");
  // Two single positionals rather than one of up to two, which the help
  // would show as "[NAME(0x)]"; the first alone is the input all the same.
  writeCommand->add_option("HOST", writePositionals[0], "the server's host, when FILE follows");
  writeCommand->add_option("FILE", writePositionals[1], "the input, - for standard input (the default)");
  AddPortOption(*writeCommand, write.Port, "out");
  AddSettingOptions(*writeCommand, write.Settings);
  writeCommand->add_option("--format", writeFormat, "hex, bits, pcap, or auto: pcap when the input is a recording, else hex")
      ->check(CLI::IsMember({"auto", "hex", "bits", "pcap"}))
      ->capture_default_str();
  writeCommand->add_option("-r,--rate", write.Rate, "packets per second (default: each as soon as the last was taken)")
      ->check(FiniteRange(MinRatePerSecond, MaxRatePerSecond));
  writeCommand->footer("One packet per line of hex digit pairs, or of 0 and 1 (each byte's bit 0 first),\n"
                       "blank lines and lines starting with # skipped; or one per record of a pcap recording.\n"
                       "One of HOST and FILE alone is the input: to read standard input with a host, give HOST -.");

  TConvertOptions convert;
  std::string convertTo = "vcd";
  CLI::App* convertCommand = app.add_subcommand("convert", "Write a recording made by read as a waveform");
  convertCommand->add_option("recording", convert.Input, "the pcap recording (- for standard input)")->required();
  convertCommand->add_option("--to", convertTo, "what to write: vcd, a Value Change Dump")
      ->check(CLI::IsMember({"vcd"}))
      ->capture_default_str();
  convertCommand->add_option("-f,--freq", convert.ClockHz, "the clock the packets were read at, in Hz")
      ->required()
      ->check(CLI::Range(1, MaxFreqHz()));
  convertCommand->add_option("-b,--bits", convert.PacketBits, "samples of each packet (default: all bits of its bytes)")
      ->check(CLI::PositiveNumber);
  AddPortOption(*convertCommand, convert.Port, "in0");
  convertCommand->add_option("-o,--output", convert.Output, "write to this file instead of standard output");
  convertCommand->footer("The port only names the wires: a recording does not say which port it came from.\n"
                         "Time stamps are read in this machine's time zone, as read wrote them.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return ExitUsage;
  }

  try {
    // Ctrl-C ends status at once, as it does any program; read and write end
    // after the packet in hand.
    if (status->parsed()) return RunStatus(statusHost, statusJson);
    if (discover->parsed()) return RunDiscover(discoverSeconds, discoverJson);
    if (convertCommand->parsed()) {
      RunConvert(convert);
      return 0;
    }
    InstallSignalHandlers();
    StartCallWatch(StopRequested);
    if (readCommand->parsed()) {
      read.Waveform = readFormat == "vcd";
      if (!read.Waveform) read.Format = *ParseTextFormat(readFormat);
      if (readOutput) read.Output = *readOutput;
      read.Progress = ShowProgress(read);
      RunRead(read, StopRequested);
      return 0;
    }
    SplitWritePositionals(writePositionals, write);
    write.Format = *ParseInputFormat(writeFormat);
    TWriteTotals totals = RunWrite(write, StopRequested);
    std::printf("%llu %s written, %llu bytes accepted\n", static_cast<unsigned long long>(totals.Packets),
                totals.Packets == 1 ? "packet" : "packets", static_cast<unsigned long long>(totals.BytesAccepted));
    return 0;
  } catch (const ECliError& error) {
    std::fprintf(stderr, "zelnor: %s\n", error.what());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zelnor: %s\n", error.what());
  }
  return ExitFailure;
}
