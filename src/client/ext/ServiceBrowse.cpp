/*
 * Finds servers of the browsed DNS-SD type on the local network. BrowseServers multicasts a PTR
 * question and repeats it every BrowseRepeatMs, together with the follow-up questions from
 * TBrowseResults. It feeds each parsed response to Take until the deadline. TBrowseResults keeps
 * FNames and FServers as parallel vectors sharing one index, and A-record addresses in FHosts.
 */
#include "client/ext/ServiceBrowse.h"

#include <algorithm>
#include <chrono>

#include "client/ext/MdnsSocket.h"

namespace zelnor {

namespace {

// The instance's own label: what precedes the service type.
std::string InstanceLabel(const std::string& serviceName) {
  // Called only on names IsInstanceOfOurs accepted, so the suffix is there to strip. Example:
  // "office." followed by the browsed name gives "office".
  const std::string suffix = "." + BrowsedName();
  return serviceName.substr(0, serviceName.size() - suffix.size());
}

bool IsInstanceOfOurs(const std::string& name) {
  const std::string suffix = "." + BrowsedName();
  return name.size() > suffix.size() && name.ends_with(suffix);
}

}  // namespace

std::string BrowsedName() {
  return std::string(protocol::ServiceType) + "." + std::string(protocol::ServiceDomain);
}

// Finds or adds the server for a service name. Gives none for a foreign name, or for a new one
// once MaxServersKept are held. The pointer lasts only until the next addition, which may move
// FServers.
TFoundServer* TBrowseResults::Instance(const std::string& serviceName) {
  if (!IsInstanceOfOurs(serviceName)) return nullptr;
  auto found = std::find(FNames.begin(), FNames.end(), serviceName);
  if (found != FNames.end()) return &FServers[static_cast<size_t>(found - FNames.begin())];
  if (FServers.size() >= MaxServersKept) return nullptr;
  FNames.push_back(serviceName);
  FServers.push_back(TFoundServer{InstanceLabel(serviceName), {}, 0, 0, std::nullopt});
  return &FServers.back();
}

void TBrowseResults::Take(std::span<const TMdnsRecord> records) {
  // Instances first, so that their service and text records, in any order
  // in the message, find them.
  for (const TMdnsRecord& record : records)
    if (record.Type == TDnsType::Ptr && record.Ttl != 0 && record.Name == BrowsedName()) Instance(record.Target);
  for (const TMdnsRecord& record : records) {
    if (record.Type == TDnsType::A && record.Ttl != 0) {
      if (FHosts.size() < MaxServersKept) FHosts.emplace_back(record.Name, record.Address);
      continue;
    }
    if (record.Type != TDnsType::Srv && record.Type != TDnsType::Txt) continue;
    auto known = std::find(FNames.begin(), FNames.end(), record.Name);
    // An SRV or TXT record for an instance no PTR has named yet is dropped. Once the instance is
    // known, FollowUpQueries asks for it again.
    if (known == FNames.end()) continue;
    TFoundServer& server = FServers[static_cast<size_t>(known - FNames.begin())];
    if (record.Type == TDnsType::Srv) {
      server.Host = record.Target;
      server.Port = record.Port;
    } else {
      server.Record = protocol::ParseServiceTxt(record.Txt);
    }
  }
  // Matching runs after every message, so an address seen earlier still reaches a server whose SRV
  // came later. The first address for a host wins and is kept.
  for (TFoundServer& server : FServers)
    for (const auto& [host, address] : FHosts)
      if (server.Address == 0 && host == server.Host) server.Address = address;
}

// Example: a server with a port but no address or TXT record yields a TXT question and an A
// question for its host.
std::vector<std::vector<uint8_t>> TBrowseResults::FollowUpQueries() const {
  std::vector<std::vector<uint8_t>> queries;
  for (size_t index = 0; index < FServers.size(); ++index) {
    const TFoundServer& server = FServers[index];
    if (server.Port == 0) queries.push_back(MdnsQuery(FNames[index], TDnsType::Srv));
    if (!server.Record) queries.push_back(MdnsQuery(FNames[index], TDnsType::Txt));
    if (server.Port != 0 && server.Address == 0) queries.push_back(MdnsQuery(server.Host, TDnsType::A));
  }
  return queries;
}

std::vector<TFoundServer> TBrowseResults::Complete() const {
  std::vector<TFoundServer> complete;
  for (const TFoundServer& server : FServers)
    if (server.Complete()) complete.push_back(server);
  return complete;
}

std::optional<std::vector<TFoundServer>> BrowseServers(uint32_t timeoutMs) {
  using TClock = std::chrono::steady_clock;
  TMdnsSocket socket;
  TBrowseResults results;
  if (!socket.Opened()) return std::nullopt;
  const std::vector<uint8_t> question = MdnsQuery(BrowsedName(), TDnsType::Ptr);
  const auto start = TClock::now();
  const auto end = start + std::chrono::milliseconds(std::min(timeoutMs, MaxBrowseTimeoutMs));
  auto nextAsk = start;
  while (true) {
    const auto now = TClock::now();
    if (now >= end) break;
    if (now >= nextAsk) {
      socket.Ask(question);
      for (const std::vector<uint8_t>& query : results.FollowUpQueries()) socket.Ask(query);
      nextAsk = now + std::chrono::milliseconds(BrowseRepeatMs);
    }
    // Waits until the next ask or the deadline, whichever comes first. Example: 100 ms after an
    // ask, with the deadline later, the wait is 150 ms.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(end, nextAsk) - now);
    auto datagram = socket.Receive(static_cast<uint32_t>(wait.count()), MaxMdnsMessageSize);
    // Timeouts and errors loop back to check the clock. Messages that are not responses parse to
    // none and are ignored.
    if (!datagram) continue;
    if (auto records = ParseMdnsResponse(*datagram)) results.Take(*records);
  }
  return results.Complete();
}

}  // namespace zelnor
