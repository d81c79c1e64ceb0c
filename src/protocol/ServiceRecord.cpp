/*
 * Writes and reads a server's DNS-SD TXT record: a version entry, plus one entry per server port
 * whose value packs the TCP port, the hex device tag, working or down, and a decimal status.
 * ParseServiceTxt matches keys against the names of ServerPorts and checks each value against that
 * port's TCP port and tag in the table. It fails unless the version and every port turn up.
 */
#include "protocol/ServiceRecord.h"

#include <charconv>
#include <cstdio>

namespace zelnor::protocol {

namespace {

constexpr std::string_view VersionKey = "version";
constexpr std::string_view WorkingWord = "working";
constexpr std::string_view DownWord = "down";
constexpr char FieldSeparator = ',';
constexpr size_t PortFieldCount = 4;
constexpr int HexBase = 16;

std::string TagText(uint32_t tag) {
  char text[9];
  // Eight uppercase hex digits plus the terminating NUL fill the buffer, so 0x00A5ED10 becomes
  // "00A5ED10".
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(tag));
  return text;
}

std::optional<uint32_t> Number(std::string_view text, int base) {
  uint32_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// Splits "a,b,c,d" into exactly PortFieldCount fields; none for any other count.
std::optional<std::array<std::string_view, PortFieldCount>> Fields(std::string_view value) {
  std::array<std::string_view, PortFieldCount> fields;
  for (size_t index = 0; index < PortFieldCount; ++index) {
    const size_t end = value.find(FieldSeparator);
    const bool last = index + 1 == PortFieldCount;
    // Every field before the last needs a comma and the last must have none, so both "a,b,c" and
    // "a,b,c,d,e" fail. Empty fields pass this step and are rejected later by the number and word
    // checks.
    if (last != (end == std::string_view::npos)) return std::nullopt;
    fields[index] = value.substr(0, end);
    value = last ? std::string_view() : value.substr(end + 1);
  }
  return fields;
}

// The port's value, checked against the table: its TCP port and tag must be
// the ones its name stands for.
std::optional<TAnnouncedPort> ParsePort(TPortRef port, std::string_view value) {
  auto fields = Fields(value);
  if (!fields) return std::nullopt;
  auto tcpPort = Number((*fields)[0], 10);
  auto tag = Number((*fields)[1], HexBase);
  auto status = Number((*fields)[3], 10);
  const std::string_view state = (*fields)[2];
  if (!tcpPort || !tag || !status || *tcpPort != port.TcpPort() || *tag != port.DeviceTag()) return std::nullopt;
  if (state != WorkingWord && state != DownWord) return std::nullopt;
  // Working comes from the word alone, and the status number is stored as given even if it
  // disagrees.
  return TAnnouncedPort{port, state == WorkingWord, *status};
}

bool PrintableVersion(std::string_view version) {
  if (version.empty() || version.size() > MaxVersionLength) return false;
  for (char c : version)
    if (c <= ' ' || c > '~') return false;
  return true;
}

}  // namespace

std::vector<std::string> ServiceTxt(const TServiceRecord& record) {
  std::vector<std::string> entries;
  entries.push_back(std::string(VersionKey) + "=" + record.Version);
  for (const TAnnouncedPort& port : record.Ports) {
    entries.push_back(port.Port.Name() + "=" + std::to_string(port.Port.TcpPort()) + FieldSeparator +
                      TagText(port.Port.DeviceTag()) + FieldSeparator +
                      std::string(port.Working ? WorkingWord : DownWord) + FieldSeparator +
                      std::to_string(port.Status));
  }
  return entries;
}

std::optional<TServiceRecord> ParseServiceTxt(std::span<const std::string> entries) {
  TServiceRecord record;
  std::array<bool, ServerPortCount> found{};
  bool versionFound = false;
  for (const std::string& entry : entries) {
    const size_t equals = entry.find('=');
    // Entries with no '=' or longer than one TXT length byte allows are skipped rather than
    // rejected.
    if (equals == std::string::npos || entry.size() > MaxTxtEntryLength) continue;
    const std::string_view key = std::string_view(entry).substr(0, equals);
    const std::string_view value = std::string_view(entry).substr(equals + 1);
    if (key == VersionKey) {
      // A bad version rejects the whole record, and a repeated valid one replaces the earlier.
      if (!PrintableVersion(value)) return std::nullopt;
      record.Version = value;
      versionFound = true;
      continue;
    }
    for (size_t index = 0; index < ServerPortCount; ++index) {
      // Keys are compared with Name(), so "out0" is not the output's key and is skipped as
      // unknown. A repeated port key overwrites the earlier entry.
      if (key != ServerPorts[index].Name()) continue;
      auto port = ParsePort(ServerPorts[index], value);
      if (!port) return std::nullopt;
      record.Ports[index] = *port;
      found[index] = true;
    }
  }
  for (bool portFound : found)
    if (!portFound) return std::nullopt;
  if (!versionFound) return std::nullopt;
  return record;
}

}  // namespace zelnor::protocol
