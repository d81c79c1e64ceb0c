/*
 * Maps port identities to their TCP ports and names, parses port text, and lists the server's
 * ports, all through the extension library.
 */
#include "tools/cli/PortId.h"

#include <KavZelnorExt.h>

namespace zelnor {

uint16_t TPortId::TcpPort() const { return ZLX_TcpPort(IsInput ? 1 : 0, Index); }

std::string TPortId::Name() const { return ZLX_PortName(IsInput ? 1 : 0, Index); }

std::optional<TPortId> ParsePortId(std::string_view text) {
  int32_t isInput = 0;
  uint16_t index = 0;
  // The library reads a C string, so the view is copied into a string with a terminator.
  if (ZLX_ParsePort(std::string(text).c_str(), &isInput, &index) == 0) return std::nullopt;
  return TPortId{isInput != 0, index};
}

std::string PortIdHelp() { return ZLX_ServerPortHelp(); }

const std::vector<TPortId>& ServerPortIds() {
  // Built once, on the first call, and kept; positions the library rejects are left out of the
  // list.
  static const std::vector<TPortId> ports = [] {
    std::vector<TPortId> all;
    for (uint32_t position = 0; position < ZLX_ServerPortCount(); ++position) {
      int32_t isInput = 0;
      uint16_t index = 0;
      if (ZLX_ServerPort(position, &isInput, &index) == 0) all.push_back({isInput != 0, index});
    }
    return all;
  }();
  return ports;
}

}  // namespace zelnor
