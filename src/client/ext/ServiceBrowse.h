#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KavZelnorExt.h"
#include "client/ext/MdnsMessage.h"
#include "protocol/ServiceRecord.h"

namespace zelnor {

// The most servers one browse keeps; answers naming more are passed over.
constexpr size_t MaxServersKept = ZLX_MAX_SERVERS_FOUND;
// The longest browse a caller may ask for, and the one a time-out of 0
// stands for.
constexpr uint32_t MaxBrowseTimeoutMs = ZLX_MAX_DISCOVER_TIMEOUT_MS;
// How often the question, and those about what answers left open, are
// asked again within a browse.
constexpr uint32_t BrowseRepeatMs = 250;

// A server found: its instance name (the first label of the service name),
// the host its service record names with that host's address, and what its
// TXT record tells.
struct TFoundServer {
  std::string Instance;
  std::string Host;
  uint32_t Address = 0;  // network byte order; 0 until known
  uint16_t Port = 0;
  std::optional<protocol::TServiceRecord> Record;

  bool Complete() const { return Address != 0 && Port != 0 && Record.has_value(); }
};

// What the answers to one browse told, gathered across messages and bounded
// by MaxServersKept; the questions still to ask for what is missing.
class TBrowseResults {
public:
  void Take(std::span<const TMdnsRecord> records);
  // The questions whose answers would complete a server found so far.
  std::vector<std::vector<uint8_t>> FollowUpQueries() const;
  // The complete servers, in the order first seen.
  std::vector<TFoundServer> Complete() const;

private:
  TFoundServer* Instance(const std::string& serviceName);
  std::vector<std::string> FNames;  // full service names, as FServers
  std::vector<TFoundServer> FServers;
  std::vector<std::pair<std::string, uint32_t>> FHosts;
};

// The full DNS-SD name browses ask for: "_zelnor._tcp.local".
std::string BrowsedName();

// Asks the local network for servers for timeoutMs (bounded by
// MaxBrowseTimeoutMs) and returns those that answered completely; none
// where no socket could be had.
std::optional<std::vector<TFoundServer>> BrowseServers(uint32_t timeoutMs);

}  // namespace zelnor
