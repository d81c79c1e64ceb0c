#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Socket.h"

namespace zelnor {

// The network rules every listener of the server applies to a connection it
// accepts: which peers may connect at all, and how a peer that vanished
// without a word is found out. Both are set before the listeners start and
// read by their accept threads.

// Keepalive on every accepted connection unless SetConnectionKeepAlive says
// otherwise: a peer silent for a minute is asked every 10 s, and one that
// does not answer 6 times is dropped, about two minutes after it vanished.
constexpr TKeepAliveTimes DefaultKeepAlive{.IdleSeconds = 60, .IntervalSeconds = 10, .Count = 6};
// The largest idle time and interval, and the largest count, that every
// system takes (Linux's own limits).
constexpr uint32_t MaxKeepAliveSeconds = 32767;
constexpr uint32_t MaxKeepAliveCount = 127;

// A refused peer's address is logged at most once in this time.
constexpr uint32_t RefusalLogIntervalMs = 60000;
// Refused addresses remembered for that: refusals from yet more addresses
// within the interval are counted but not logged, so that a sweep across a
// network costs a bounded table and a bounded log.
constexpr size_t MaxRefusedAddressesRemembered = 1024;

// An IPv4 network: the addresses whose first PrefixLength bits are those of
// Address (network byte order).
struct TIPv4Network {
  uint32_t Address = 0;
  uint32_t PrefixLength = 32;

  bool Contains(uint32_t addressNetworkOrder) const;
  bool operator==(const TIPv4Network&) const = default;
};

// "a.b.c.d/n" (n from 0 to 32) or "a.b.c.d" (one address), each part plain
// decimal from 0 to 255; none for anything else, also an address with bits
// set past the prefix ("10.1.2.3/8"), which would say more than it means.
std::optional<TIPv4Network> ParseIPv4Network(std::string_view text);
// "a.b.c.d/n".
std::string IPv4NetworkText(const TIPv4Network& network);

void SetConnectionKeepAlive(const TKeepAliveTimes& times);
TKeepAliveTimes ConnectionKeepAlive();

// The networks whose peers may connect; none (the default): every peer.
void SetAllowedNetworks(std::vector<TIPv4Network> networks);
std::vector<TIPv4Network> AllowedNetworks();
// Whether a peer at this address (network byte order) may connect; a peer
// whose address the system does not tell may not, while any rule is set.
bool ConnectionAllowed(uint32_t peerAddressNetworkOrder);

// Where the lines about refused peers go (none: nowhere).
void SetRefusalLog(std::function<void(const std::string&)> log);
// Logs that a peer at this address was refused, unless it was logged less
// than RefusalLogIntervalMs ago. Safe on any thread.
void LogRefusal(uint32_t peerAddressNetworkOrder);

}  // namespace zelnor
