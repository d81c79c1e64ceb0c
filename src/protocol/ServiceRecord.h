#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/PortTable.h"

namespace zelnor::protocol {

// The DNS-SD service type a server announces itself under, and the name a
// browse asks for.
inline constexpr std::string_view ServiceType = "_zelnor._tcp";
inline constexpr std::string_view ServiceDomain = "local";

// The longest TXT entry ("key=value") DNS carries in one length byte.
inline constexpr size_t MaxTxtEntryLength = 255;
// The longest version text a record may carry; a longer one is not ours.
inline constexpr size_t MaxVersionLength = 32;

// One port as a server announces it: its place in the server's table, the
// device tag it serves and whether that device works (Status 0) now.
struct TAnnouncedPort {
  TPortRef Port;
  bool Working = false;
  uint32_t Status = 0;
};

// What a server's TXT record tells a client choosing a server.
struct TServiceRecord {
  std::string Version;
  std::array<TAnnouncedPort, ServerPortCount> Ports{};
};

// The TXT entries of record, "key=value" each: "version=1.0.0", and per port
// its name as key with "TCPPORT,TAG,working|down,STATUS", as
// "in0=60688,00A5ED10,working,0".
std::vector<std::string> ServiceTxt(const TServiceRecord& record);

// The record in entries; none unless every port of the table and a version
// are there and well formed. Entries it does not know are passed over, so
// that a later server may add some.
std::optional<TServiceRecord> ParseServiceTxt(std::span<const std::string> entries);

}  // namespace zelnor::protocol
