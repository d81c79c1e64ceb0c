#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelnor {

// A server port as the command line names it: in0, in1, in2, out, or its
// TCP port number.
struct TPortId {
  bool IsInput;
  // The index the library takes (its low 4 bits reach the port).
  uint16_t Index;

  uint16_t TcpPort() const;
  // "in0".."in15", "out", "out1".."out15".
  std::string Name() const;
  bool operator==(const TPortId&) const = default;
};

// The server port a name or TCP port number stands for; none for anything
// else, a port a server does not have among them (the error says what is
// accepted).
std::optional<TPortId> ParsePortId(std::string_view text);

// What ParsePortId accepts, for error messages and help.
std::string PortIdHelp();

// The ports of a server, in the order of its port table.
const std::vector<TPortId>& ServerPortIds();

}  // namespace zelnor
