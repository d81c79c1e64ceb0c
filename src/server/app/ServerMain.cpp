#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlainMainLoop.h"
#include "platform/SocketLibrary.h"
#include "server/app/EventLog.h"
#include "server/app/ListenAddress.h"
#include "server/app/MetricsAddress.h"
#include "server/app/MetricsServer.h"
#include "server/app/MetricsText.h"
#include "server/app/PortWatch.h"
#include "server/app/ServUnit.h"
#include "server/app/ServerAdvertising.h"
#include "server/app/ServerOptions.h"
#include "server/app/ServiceNotify.h"
#include "server/app/SignalWatcher.h"
#include "server/app/StatusPrinter.h"
#include "server/ports/KavUSBDevice.h"
#include "server/transport/ConnectionRules.h"
#include "server/transport/DServerSocks.h"

// The server shows a window unless told to run headless: ZelnorServerWindow
// a Qt window when a display is, on Windows ZelnorServer one of the
// system's own controls; the Linux ZelnorServer never does, and links no
// window toolkit.
#ifdef _WIN32
#include "server/app/OwnConsole.h"
#include "server/app/ServForm_win32.h"
#include "server/app/WindowsService.h"
#elif ZELNOR_SERVER_WINDOW
#include <QApplication>

#include "platform/QtMainLoop.h"
#include "server/app/ServForm.h"
#endif

namespace zelnor {

namespace {

constexpr uint32_t StatusIntervalMs = 1000;
constexpr int ExitUsage = 2;

// Rebuilds the status lines of server for a printer.
TStatusPrinter::TRebuild StatusOf(TServUnit& server) {
  return [&server] { return server.RebuildStatus(); };
}

// A reader of the status lines that goes away must not end the server: the
// write then fails with EPIPE and printing stops. The sockets already send
// without raising the signal. Windows has no such signal: the write fails.
void IgnoreBrokenPipes() {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

// A device library that cannot be had leaves the server running without
// devices; the log says why.
void ReportDeviceLibrary(const TKavUSBDevice& device) {
  if (!device.Problem().empty()) LogEvent(device.Problem());
}

// The log's and the service manager's view of the running server: each
// device's state, and the moment every port listens, which is when the
// service is ready.
// The announcement on the network starts then too, and follows the devices.
TPortWatch WatchPorts(TMainLoop& mainLoop, TServUnit& server, const TListenAddress& listen,
                      TServerAdvertising& advertising) {
  return TPortWatch(
      mainLoop, server, listen.Name, LogEvent,
      [name = listen.Name, &advertising] {
        NotifyServiceReady("Listening on " + name);
        advertising.Start();
      },
      [&advertising] { advertising.DevicesChanged(); });
}

// What and where the server announces, unless told not to.
std::optional<TAdvertiseSettings> AdvertiseSettingsOf(const TServerOptions& options, const TListenAddress& listen) {
  if (!options.Advertise) return std::nullopt;
  return AdvertiseSettings(listen.Address, options.AdvertiseName.value_or(""), LogEvent);
}

// The metrics page of server while metrics lives, when an address was given;
// declared after the server, so that it stops first.
void ServeMetrics(std::optional<TMetricsServer>& metrics, const std::optional<TMetricsAddress>& address,
                  TServUnit& server) {
  if (!address) return;
  metrics.emplace(address->Listen, [&server] { return PrometheusText(ReadPortMetrics(server)); },
                  AllowedNetworks());
  if (!metrics->Started()) throw std::runtime_error(metrics->Error());
  LogEvent("metrics at http://" + address->Name + "/metrics");
}

TDeviceRecovery RecoveryOf(const TServerOptions& options) {
  TDeviceRecovery recovery;
  recovery.Enabled = !options.NoDeviceRecovery;
  if (options.DeviceRetryIntervalMs) recovery.RetryIntervalMs = *options.DeviceRetryIntervalMs;
  return recovery;
}

// Run after the main loop has ended, before the port servers go.
void AnnounceStopping() {
  NotifyServiceStopping();
  LogEvent("stopping");
}

// No address and no allow list: anyone who reaches any of this machine's
// addresses may command the devices, without authentication. The program's
// default, kept for the setups that rely on it, is said once in the log.
void WarnIfOpenToEveryone(const TListenAddress& listen, const TServerOptions& options) {
  if (listen.Address == 0 && options.AllowedNetworks.empty())
    LogEvent("warning: the ports listen on every address and take every host that reaches them, without "
             "authentication; give --listen 127.0.0.1 for this machine alone, or --allow with the clients' networks");
}

// What the command line settled for a run.
struct TRunSettings {
  const TServerOptions& Options;
  const TListenAddress& Listen;
  const std::optional<TMetricsAddress>& MetricsAddress;
};

// The one start and stop order of every run, on mainLoop: the signal
// watcher, the device library, the port servers with what shows them (TRun:
// nothing, or a window), the metrics page, the announcement, the watch of
// the ports and the status printer; then the main loop until a signal or the window ends it;
// then all of them in the reverse order. The watcher goes before the loop,
// so that its thread is gone before the loop it quits.
template <typename TRun>
int ServeOn(TMainLoop& mainLoop, const TRunSettings& settings) {
  TSignalWatcher signalWatcher;
  signalWatcher.Watch([&mainLoop] { mainLoop.Quit(); });
  TKavUSBDevice device;
  ReportDeviceLibrary(device);
  {
    TRun run(mainLoop, device, settings.Listen.Address);
    TServUnit& server = run.Servers();
    server.SetDeviceRecovery(RecoveryOf(settings.Options));
    std::optional<TMetricsServer> metrics;
    ServeMetrics(metrics, settings.MetricsAddress, server);
    TServerAdvertising advertising(server, ZELNOR_VERSION, AdvertiseSettingsOf(settings.Options, settings.Listen),
                                   LogEvent);
    TPortWatch watch = WatchPorts(mainLoop, server, settings.Listen, advertising);
    std::optional<TStatusPrinter> printer;
    if (settings.Options.PrintStatus) printer.emplace(mainLoop, StatusOf(server), stdout, StatusIntervalMs);
    run.Run();
    AnnounceStopping();
  }
  return 0;
}

// The plain main loop starts no thread; the watcher blocks the signals
// before any other thread exists, so that every thread inherits the mask.
template <typename TRun>
int ServeOnPlainLoop(const TRunSettings& settings) {
  TPlainMainLoop mainLoop;
  return ServeOn<TRun>(mainLoop, settings);
}

// A run without a window: the port servers, and the main loop alone.
class THeadlessRun {
public:
  THeadlessRun(TMainLoop& mainLoop, TDioDevice& device, uint32_t listenAddress)
      : FMainLoop(mainLoop), FServers(mainLoop, device, listenAddress) {}
  TServUnit& Servers() { return FServers; }
  void Run() { FMainLoop.Run(); }

protected:
  TMainLoop& FMainLoop;
  TServUnit FServers;
};

int RunHeadless(const TRunSettings& settings) { return ServeOnPlainLoop<THeadlessRun>(settings); }

#ifdef _WIN32
// The window shows the same server as a headless run, on the same main loop;
// closing it, or a console's Ctrl-C, ends the main loop, and the window's
// thread is gone before the port servers are freed in index order.
class TWindowedRun : public THeadlessRun {
public:
  using THeadlessRun::THeadlessRun;
  void Run() {
    TServForm ServForm(FMainLoop, FServers);
    // Without a desktop to show it on (Wine without a display), the server
    // runs on without a window, as on Linux without a display.
    if (!ServForm.Show()) LogEvent("no window could be opened; running without one");
    FMainLoop.Run();
    ServForm.Close();
  }
};

int RunWindowed(int&, char**, const TRunSettings& settings) {
  ReleaseOwnConsole();
  return ServeOnPlainLoop<TWindowedRun>(settings);
}

// A service has no desktop to show a window on.
bool WantWindow(const TServerOptions& options) {
  return !options.Headless && !options.Service;
}
#elif ZELNOR_SERVER_WINDOW
// A window needs a display, or a platform chosen for Qt outright (offscreen
// among them).
bool DisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// The Qt window makes the port servers itself and frees them, in index
// order, when it is destroyed; closing it ends the main loop.
class TWindowedRun {
public:
  TWindowedRun(TMainLoop& mainLoop, TDioDevice& device, uint32_t listenAddress)
      : FMainLoop(mainLoop), FServForm(mainLoop, device, listenAddress) {}
  TServUnit& Servers() { return FServForm.Servers(); }
  void Run() {
    FServForm.show();
    FMainLoop.Run();
  }

private:
  TMainLoop& FMainLoop;
  TServForm FServForm;
};

int RunWindowed(int& argc, char** argv, const TRunSettings& settings) {
  // The application object starts threads of its own, which must inherit
  // the blocked signals.
  TSignalWatcher::BlockWatchedSignals();
  QApplication application(argc, argv);
  QApplication::setApplicationName("ZelnorServer");
  TQtMainLoop mainLoop;
  return ServeOn<TWindowedRun>(mainLoop, settings);
}

bool WantWindow(const TServerOptions& options) {
  return !options.Headless && DisplayAvailable();
}
#endif

// The server from the socket library's start to its end; the program's
// status.
int Serve([[maybe_unused]] int& argc, [[maybe_unused]] char** argv, const TServerOptions& options) {
  // Started before the first socket call (the listen address's look-up) and
  // ended after the port servers, where sockets need it (Windows).
  TSocketLibrary sockets(2, 2);
  TListenAddress listen = ResolveListenAddress(options.ListenAddress);
  if (!listen.Error.empty()) {
    LogEvent(listen.Error);
    return ExitUsage;
  }
  std::optional<TMetricsAddress> metricsAddress;
  if (options.MetricsAddress) {
    metricsAddress = ResolveMetricsAddress(*options.MetricsAddress);
    if (!metricsAddress->Error.empty()) {
      LogEvent(metricsAddress->Error);
      return ExitUsage;
    }
  }
  IgnoreBrokenPipes();
  if (options.MaxConnections) SetMaxServerConnections(*options.MaxConnections);
  if (options.KeepAlive) SetConnectionKeepAlive(*options.KeepAlive);
  SetAllowedNetworks(options.AllowedNetworks);
  SetRefusalLog(LogEvent);
  LogEvent(std::string("version ") + ZELNOR_VERSION + " starting; ports listen on " + listen.Name);
  WarnIfOpenToEveryone(listen, options);
  try {
    const TRunSettings settings{options, listen, metricsAddress};
#if ZELNOR_SERVER_WINDOW
    int status = WantWindow(options) ? RunWindowed(argc, argv, settings) : RunHeadless(settings);
#else
    int status = RunHeadless(settings);
#endif
    LogEvent("stopped");
    return status;
  } catch (const std::exception& error) {
    LogEvent(error.what());
    return 1;
  }
}

}  // namespace

}  // namespace zelnor

using namespace zelnor;

int main(int argc, char** argv) {
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  TServerOptions options = ParseServerOptions(arguments);
  switch (options.Action) {
    case TServerOptions::TAction::Help:
      std::fputs(ServerUsage(ZELNOR_SERVER_PROGRAM, ZELNOR_SERVER_WINDOW).c_str(), stdout);
      return 0;
    case TServerOptions::TAction::Version:
      std::printf("%s %s\n", ZELNOR_SERVER_PROGRAM, ZELNOR_VERSION);
      return 0;
    case TServerOptions::TAction::Error:
      std::fprintf(stderr, "%s: %s\n\n%s", ZELNOR_SERVER_PROGRAM, options.Error.c_str(),
                   ServerUsage(ZELNOR_SERVER_PROGRAM, ZELNOR_SERVER_WINDOW).c_str());
      return ExitUsage;
    case TServerOptions::TAction::Run:
      break;
  }
#ifdef _WIN32
  if (options.Service) return RunAsWindowsService([&] { return Serve(argc, argv, options); });
#endif
  return Serve(argc, argv, options);
}
