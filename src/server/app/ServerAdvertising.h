#pragma once

#include <optional>
#include <string>

#include "server/app/Advertiser.h"
#include "server/app/ServUnit.h"

namespace zelnor {

// The server's DNS-SD announcement: what it tells (the version, and each
// port's number, tag and device state) and when. Starts once every port
// listens, and tells a device that drops out or comes back as the log
// does. Main thread only.
class TServerAdvertising {
public:
  // settings none: the server stays unannounced (--no-advertise, or ports
  // that listen on this machine alone).
  TServerAdvertising(TServUnit& servers, std::string version, std::optional<TAdvertiseSettings> settings,
                     TAdvertiser::TLog log);

  void Start();
  void DevicesChanged();

private:
  std::vector<std::string> Txt();

  TServUnit& FServers;
  const std::string FVersion;
  const std::optional<TAdvertiseSettings> FSettings;
  const TAdvertiser::TLog FLog;
  std::optional<TAdvertiser> FAdvertiser;
};

// Where a server listening on listenAddress (network byte order) is to be
// announced, as name ("" for the host's own name); none, with the reason
// logged, for a loopback address, which no other machine reaches.
std::optional<TAdvertiseSettings> AdvertiseSettings(uint32_t listenAddress, const std::string& name,
                                                    const TAdvertiser::TLog& log);

}  // namespace zelnor
