/*
 * Converts among three ways of naming a port: a direction with an index, a name such as "in1" or
 * "out", and a TCP port number or device tag whose low 16 bits hold PortBase, the input bit and
 * the index. ParseServerPort tries the name first, then a decimal number, and keeps only ports
 * listed in ServerPorts.
 */
#include "protocol/PortTable.h"

#include <algorithm>
#include <charconv>

namespace zelnor::protocol {

namespace {

constexpr std::string_view InputPrefix = "in";
constexpr std::string_view OutputPrefix = "out";
// Works out to 0xFFE0, the bits left after direction and index, which must equal PortBase; so
// 0xED00 to 0xED1F are ports, and 60688 (0xED10) is input 0.
constexpr uint16_t PortRangeMask = 0xFFFF & ~(InputPortBit | PortIndexMask);

bool IsServerPort(const TPortRef& port) {
  return std::find(ServerPorts.begin(), ServerPorts.end(), port) != ServerPorts.end();
}

std::optional<uint32_t> Number(std::string_view text) {
  uint32_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Rejects empty text, overflow, a sign or any trailing character; from_chars alone stops quietly
  // at the first non-digit.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// "in2", "out", "out0": the port the name stands for, whatever its index.
std::optional<TPortRef> PortOfName(std::string_view text) {
  const bool input = text.starts_with(InputPrefix);
  if (!input && !text.starts_with(OutputPrefix)) return std::nullopt;
  std::string_view digits = text.substr(input ? InputPrefix.size() : OutputPrefix.size());
  // A bare "in" names nothing, while a bare "out" is output 0.
  if (digits.empty()) return input ? std::nullopt : std::optional<TPortRef>(TPortRef{false, 0});
  // One digit only, so that "in01" names no port.
  if (digits.size() != 1) return std::nullopt;
  std::optional<uint32_t> index = Number(digits);
  if (!index) return std::nullopt;
  return TPortRef{input, static_cast<uint16_t>(*index)};
}

}  // namespace

std::string TPortRef::Name() const {
  if (IsInput) return std::string(InputPrefix) + std::to_string(Index);
  return Index == 0 ? std::string(OutputPrefix) : std::string(OutputPrefix) + std::to_string(Index);
}

std::optional<TPortRef> PortOfTcpPort(uint32_t tcpPort) {
  const uint16_t port = static_cast<uint16_t>(tcpPort & 0xFFFF);
  if ((port & PortRangeMask) != PortBase) return std::nullopt;
  return TPortRef{(port & InputPortBit) != 0, static_cast<uint16_t>(port & PortIndexMask)};
}

std::optional<TPortRef> ParseServerPort(std::string_view text) {
  std::optional<TPortRef> port = PortOfName(text);
  if (!port) {
    std::optional<uint32_t> number = Number(text);
    // Only numbers that fit in 16 bits go on, so a device tag is not taken as a port number even
    // though PortOfTcpPort would accept its low 16 bits.
    if (number && *number <= 0xFFFF) port = PortOfTcpPort(*number);
  }
  if (!port || !IsServerPort(*port)) return std::nullopt;
  return port;
}

std::string ServerPortHelp() {
  std::string names;
  std::string numbers;
  for (const TPortRef& port : ServerPorts) {
    names += port.Name() + ", ";
    // Puts nothing before the first number, " or " before the last and ", " elsewhere, giving
    // "60688, 60689, 60690 or 60672" for the four server ports.
    numbers += (numbers.empty() ? "" : port == ServerPorts.back() ? " or " : ", ") + std::to_string(port.TcpPort());
  }
  return names + "or a TCP port number (" + numbers + ")";
}

}  // namespace zelnor::protocol
