#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelnor {

// The largest multicast DNS message read; longer datagrams are cut to it
// and their records past it refused.
constexpr size_t MaxMdnsMessageSize = 9000;
// The most records of one message looked at; the rest are passed over.
constexpr size_t MaxRecordsPerMessage = 256;
// The most compression pointers one name may follow: enough for any honest
// name, and an end to loops.
constexpr size_t MaxNameJumps = 16;
// The longest name, as DNS bounds it.
constexpr size_t MaxDnsNameLength = 255;
// The most TXT entries of one record kept.
constexpr size_t MaxTxtEntries = 32;

enum class TDnsType : uint16_t { A = 1, Ptr = 12, Txt = 16, Srv = 33 };

// One record of an answer, of the types a browse uses; names are in
// lower case as dotted text without the final dot, labels holding dots or
// control bytes make the record unreadable.
struct TMdnsRecord {
  TDnsType Type = TDnsType::A;
  std::string Name;
  // Ptr: the instance; Srv: the target host.
  std::string Target;
  // Srv.
  uint16_t Port = 0;
  // A: network byte order.
  uint32_t Address = 0;
  // Txt: each entry as it stands.
  std::vector<std::string> Txt;
  // 0: the record's owner says it is gone.
  uint32_t Ttl = 0;
};

// The question for name and type, as a one-shot query sent from a port of
// the system's choice, so that responders answer by unicast to it.
std::vector<uint8_t> MdnsQuery(const std::string& name, TDnsType type);

// The answers, authority and additional records of a response message, of
// the types above; none for a message that is not a response or whose
// header does not hold. A record that does not read is dropped with every
// record after it.
std::optional<std::vector<TMdnsRecord>> ParseMdnsResponse(std::span<const uint8_t> message);

}  // namespace zelnor
