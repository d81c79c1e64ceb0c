/*
 * Announces the server through a TAdvertiser that exists only after Start, and only when settings
 * were given. Start builds it with TXT lines made from the version and every port's state.
 * DevicesChanged rebuilds those lines and updates the advertiser, and does nothing before Start or
 * without settings.
 */
#include "server/app/ServerAdvertising.h"

#include <cstring>

#include "protocol/ServiceRecord.h"

namespace zelnor {

namespace {

constexpr uint8_t LoopbackNetwork = 127;

bool IsLoopback(uint32_t addressNetworkOrder) {
  uint8_t bytes[4];
  // The first byte in memory of a network-order address is its first octet, so 127.x.x.x is
  // recognised whatever the host byte order.
  std::memcpy(bytes, &addressNetworkOrder, sizeof bytes);
  return bytes[0] == LoopbackNetwork;
}

}  // namespace

TServerAdvertising::TServerAdvertising(TServUnit& servers, std::string version,
                                       std::optional<TAdvertiseSettings> settings, TAdvertiser::TLog log)
    : FServers(servers), FVersion(std::move(version)), FSettings(std::move(settings)), FLog(std::move(log)) {}

void TServerAdvertising::Start() {
  if (FSettings && !FAdvertiser) FAdvertiser.emplace(*FSettings, Txt(), FLog);
}

void TServerAdvertising::DevicesChanged() {
  if (FAdvertiser) FAdvertiser->Update(Txt());
}

std::vector<std::string> TServerAdvertising::Txt() {
  protocol::TServiceRecord record;
  record.Version = FVersion;
  for (size_t index = 0; index < ServerCount; ++index) {
    TPortServer& server = FServers.Server(index);
    // A working port reports status 0; only a port out of service carries its server's status.
    record.Ports[index] = {PortLayout[index].Port, server.Working(), server.Working() ? 0u : server.Status()};
  }
  return protocol::ServiceTxt(record);
}

std::optional<TAdvertiseSettings> AdvertiseSettings(uint32_t listenAddress, const std::string& name,
                                                    const TAdvertiser::TLog& log) {
  if (IsLoopback(listenAddress)) {
    log("not advertised: the ports listen on this machine alone");
    return std::nullopt;
  }
  // The announcement carries the first server port's TCP port.
  return TAdvertiseSettings{name, listenAddress, protocol::ServerPorts[0].TcpPort()};
}

}  // namespace zelnor
