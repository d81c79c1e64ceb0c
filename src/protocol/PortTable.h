#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelnor::protocol {

// The TCP port of a port server is PortBase | index, with InputPortBit set
// for an input; a device's EEPROM tag carries the same number in its low 16
// bits under DeviceTagHigh.
inline constexpr uint16_t PortBase = 0xED00;
inline constexpr uint16_t InputPortBit = 0x10;
inline constexpr uint16_t PortIndexMask = 0xF;
inline constexpr uint32_t DeviceTagHigh = 0x00A50000;

// A port by direction and index: the index the client library takes (its
// low 4 bits reach the port).
struct TPortRef {
  bool IsInput = false;
  uint16_t Index = 0;

  constexpr uint16_t TcpPort() const {
    return static_cast<uint16_t>(PortBase | (IsInput ? InputPortBit : 0) | (Index & PortIndexMask));
  }
  constexpr uint32_t DeviceTag() const { return DeviceTagHigh | TcpPort(); }
  // "in0".."in15", "out" for output 0, "out1".."out15".
  std::string Name() const;
  bool operator==(const TPortRef&) const = default;
};

// The ports a server has: three inputs, then the output; every loop over a
// server's ports runs in this order.
inline constexpr size_t ServerPortCount = 4;
inline constexpr std::array<TPortRef, ServerPortCount> ServerPorts = {{
    {true, 0},
    {true, 1},
    {true, 2},
    {false, 0},
}};

// The port of a TCP port number or a device tag (its low 16 bits), whatever
// its index; none for a number outside the port range.
std::optional<TPortRef> PortOfTcpPort(uint32_t tcpPort);

// One of a server's ports given by name ("in0", "in1", "in2", "out" or
// "out0") or by its TCP port number; none for anything else, a port a
// server does not have (in3, 60691) among them.
std::optional<TPortRef> ParseServerPort(std::string_view text);

// What ParseServerPort accepts, for error messages and help.
std::string ServerPortHelp();

}  // namespace zelnor::protocol
