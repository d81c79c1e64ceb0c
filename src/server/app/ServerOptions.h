#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Socket.h"
#include "server/transport/ConnectionRules.h"

namespace zelnor {

// What the command line asks of the server program.
struct TServerOptions {
  enum class TAction { Run, Help, Version, Error };

  TAction Action = TAction::Run;
  // Print the status view's lines to standard output once a second.
  bool PrintStatus = false;
  // Run without the window even where a display is available.
  bool Headless = false;
  // The address or host name all four ports listen on; none for every local
  // address.
  std::optional<std::string> ListenAddress;
  // "ADDRESS:PORT" to serve the metrics page on; none for no page.
  std::optional<std::string> MetricsAddress;
  // A port whose device went missing or failed stays out of service until
  // the program restarts, rather than looking for the device again.
  bool NoDeviceRecovery = false;
  // How often such a port looks for its device; none for the default.
  std::optional<uint32_t> DeviceRetryIntervalMs;
  // Connections the four ports may hold together; none for the default.
  std::optional<size_t> MaxConnections;
  // Keepalive times of every accepted connection; none for the default.
  std::optional<TKeepAliveTimes> KeepAlive;
  // The networks whose peers may connect, every --allow together; none for
  // everyone.
  std::vector<TIPv4Network> AllowedNetworks;
  // Announce the server on the local network (DNS-SD), as AdvertiseName or,
  // when none is given, the host's name.
  bool Advertise = true;
  std::optional<std::string> AdvertiseName;
  // Run as a Windows service, under the service control manager (Windows
  // only).
  bool Service = false;
  // The reason when Action is Error.
  std::string Error;
};

// The longest --advertise-name: one DNS label.
constexpr size_t MaxAdvertiseNameLength = 63;

// Reads the arguments after the program name.
TServerOptions ParseServerOptions(std::span<const std::string_view> arguments);

// The usage of the named program, which shows a window or never does.
std::string ServerUsage(std::string_view program, bool hasWindow);

}  // namespace zelnor
