/*
 * Keeps the process-wide connection rules in one record guarded by one mutex: the keepalive times,
 * the allowed IPv4 networks, and the refusal log with each refused address's last-logged time.
 * Networks are parsed from dotted text into a host-order integer, checked against their prefix,
 * and stored in network order. Contains compares both sides in host order under the prefix mask.
 * LogRefusal decides under the lock whether to log and copies the callback, then calls it outside
 * the lock.
 */
#include "server/transport/ConnectionRules.h"

#include <charconv>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/HostAddress.h"
#include "platform/TimeSource.h"

namespace zelnor {

namespace {

constexpr uint32_t AddressBits = 32;
constexpr int AddressParts = 4;
constexpr std::chrono::milliseconds RefusalLogInterval{RefusalLogIntervalMs};

struct TRules {
  std::mutex Lock;
  TKeepAliveTimes KeepAlive = DefaultKeepAlive;
  std::vector<TIPv4Network> Allowed;
  std::function<void(const std::string&)> Log;
  // When each refused address was last logged.
  std::unordered_map<uint32_t, TSteadyClock::time_point> LoggedAt;
};

// Built on first use; a function-local static is initialized once even when threads reach it
// together.
TRules& Rules() {
  static TRules rules;
  return rules;
}

// The mask of a prefix in host byte order.
uint32_t PrefixMask(uint32_t prefixLength) {
  // A shift by 32 would be undefined, hence the zero case; prefix 24 gives 0xFFFFFF00.
  return prefixLength == 0 ? 0 : ~uint32_t{0} << (AddressBits - prefixLength);
}

uint32_t HostOrder(uint32_t networkOrder) {
  // Reads the bytes as they lie in memory, the first as most significant, so the result does not
  // depend on the machine's byte order; bytes 10, 1, 2, 3 give 0x0A010203.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&networkOrder);
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

uint32_t NetworkOrder(uint32_t hostOrder) {
  uint32_t networkOrder;
  auto* bytes = reinterpret_cast<uint8_t*>(&networkOrder);
  // Puts the most significant byte first in memory, the inverse of HostOrder.
  for (int index = 0; index < AddressParts; ++index)
    bytes[index] = static_cast<uint8_t>(hostOrder >> (8 * (AddressParts - 1 - index)));
  return networkOrder;
}

// Plain decimal from 0 to most, without sign, blanks or leading zeros.
std::optional<uint32_t> DecimalUpTo(std::string_view text, uint32_t most) {
  // More than three digits can never be at most 255 or 32, and refusing a leading zero keeps "010"
  // from passing as 10.
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > most) return std::nullopt;
  return value;
}

// Forgets the addresses logged an interval ago or earlier.
void ForgetOldRefusals(TRules& rules, TSteadyClock::time_point now) {
  // An entry exactly one interval old counts as old, matching LogRefusal, which logs an address
  // again from that moment on.
  std::erase_if(rules.LoggedAt, [now](const auto& entry) { return now - entry.second >= RefusalLogInterval; });
}

}  // namespace

bool TIPv4Network::Contains(uint32_t addressNetworkOrder) const {
  const uint32_t mask = PrefixMask(PrefixLength);
  // Both sides are masked, so bits past the prefix do not matter; prefix 0 contains every address.
  return (HostOrder(addressNetworkOrder) & mask) == (HostOrder(Address) & mask);
}

std::optional<TIPv4Network> ParseIPv4Network(std::string_view text) {
  TIPv4Network network;
  const size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    // The prefix is everything after the first slash; a second slash makes it fail as a number.
    const std::optional<uint32_t> prefix = DecimalUpTo(text.substr(slash + 1), AddressBits);
    if (!prefix) return std::nullopt;
    network.PrefixLength = *prefix;
    text = text.substr(0, slash);
  }
  uint32_t address = 0;
  for (int part = 0; part < AddressParts; ++part) {
    // The first three parts must end at a dot; the last runs to the end of the text, so anything
    // trailing fails its decimal check.
    const size_t dot = part + 1 < AddressParts ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const std::optional<uint32_t> value = DecimalUpTo(text.substr(0, dot), 255);
    if (!value) return std::nullopt;
    address = address << 8 | *value;
    // After the last part dot equals the size, and min keeps substr from starting past the end.
    text = text.substr(std::min(dot + 1, text.size()));
  }
  if ((address & ~PrefixMask(network.PrefixLength)) != 0) return std::nullopt;
  network.Address = NetworkOrder(address);
  return network;
}

std::string IPv4NetworkText(const TIPv4Network& network) {
  return IPv4Text(network.Address) + "/" + std::to_string(network.PrefixLength);
}

void SetConnectionKeepAlive(const TKeepAliveTimes& times) {
  std::lock_guard guard(Rules().Lock);
  Rules().KeepAlive = times;
}

TKeepAliveTimes ConnectionKeepAlive() {
  std::lock_guard guard(Rules().Lock);
  return Rules().KeepAlive;
}

void SetAllowedNetworks(std::vector<TIPv4Network> networks) {
  std::lock_guard guard(Rules().Lock);
  Rules().Allowed = std::move(networks);
}

std::vector<TIPv4Network> AllowedNetworks() {
  std::lock_guard guard(Rules().Lock);
  return Rules().Allowed;
}

bool ConnectionAllowed(uint32_t peerAddressNetworkOrder) {
  std::lock_guard guard(Rules().Lock);
  // With no rule set even a peer whose address is unknown is let in.
  if (Rules().Allowed.empty()) return true;
  if (peerAddressNetworkOrder == NoPeerAddress) return false;
  for (const TIPv4Network& network : Rules().Allowed)
    if (network.Contains(peerAddressNetworkOrder)) return true;
  return false;
}

void SetRefusalLog(std::function<void(const std::string&)> log) {
  std::lock_guard guard(Rules().Lock);
  Rules().Log = std::move(log);
  // Forgetting the times lets every address be logged at once through the new callback.
  Rules().LoggedAt.clear();
}

void LogRefusal(uint32_t peerAddressNetworkOrder) {
  std::function<void(const std::string&)> log;
  {
    TRules& rules = Rules();
    std::lock_guard guard(rules.Lock);
    if (!rules.Log) return;
    const TSteadyClock::time_point now = SteadyNow();
    // A known address within the interval is skipped; past it, its time is renewed and it is
    // logged again.
    auto logged = rules.LoggedAt.find(peerAddressNetworkOrder);
    if (logged != rules.LoggedAt.end()) {
      if (now - logged->second < RefusalLogInterval) return;
      logged->second = now;
    } else {
      // A full table is first pruned of entries an interval old; if it is still full, the new
      // address goes unlogged.
      if (rules.LoggedAt.size() >= MaxRefusedAddressesRemembered) ForgetOldRefusals(rules, now);
      if (rules.LoggedAt.size() >= MaxRefusedAddressesRemembered) return;
      rules.LoggedAt.emplace(peerAddressNetworkOrder, now);
    }
    // Copied so the callback runs after the lock is released and does not hold up other threads'
    // checks.
    log = rules.Log;
  }
  const std::string peer =
      peerAddressNetworkOrder == NoPeerAddress ? "an unknown address" : IPv4Text(peerAddressNetworkOrder);
  log("refused connections from " + peer + ": not in an allowed network (--allow); counted, logged once a minute");
}

}  // namespace zelnor
