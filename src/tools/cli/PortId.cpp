#include "tools/cli/PortId.h"

#include <charconv>

namespace {

// The server's TCP ports: the output ports from OutputPortBase, the inputs
// from InputPortBase, IndexCount of each.
constexpr uint16_t OutputPortBase = 0xED00;
constexpr uint16_t InputPortBase = 0xED10;
constexpr uint16_t IndexCount = 16;

}  // namespace

const char* const PortIdHelp = "in0, in1, in2, out, or a TCP port number from 60672 to 60703";

uint16_t TPortId::TcpPort() const { return (IsRead ? InputPortBase : OutputPortBase) + Index; }

std::string TPortId::Name() const {
  if (IsRead) return "in" + std::to_string(Index);
  return Index == 0 ? "out" : "out" + std::to_string(Index);
}

std::optional<TPortId> ParsePortId(std::string_view text) {
  for (const TPortId& named : ServerPortIds)
    if (text == named.Name()) return named;
  unsigned number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (number >= InputPortBase && number < InputPortBase + IndexCount)
    return TPortId{true, static_cast<uint16_t>(number - InputPortBase)};
  if (number >= OutputPortBase && number < OutputPortBase + IndexCount)
    return TPortId{false, static_cast<uint16_t>(number - OutputPortBase)};
  return std::nullopt;
}
