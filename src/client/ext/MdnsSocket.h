#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zelnor {

// The multicast DNS group and port questions go to.
constexpr uint32_t MdnsGroupHostOrder = 0xE00000FB;  // 224.0.0.251
constexpr uint16_t MdnsPort = 5353;

// A UDP socket on a port of the system's choice that asks questions of the
// multicast DNS group on every IPv4 interface that takes multicast, and
// reads the unicast answers. One thread.
class TMdnsSocket {
public:
  TMdnsSocket();
  ~TMdnsSocket();
  TMdnsSocket(const TMdnsSocket&) = delete;
  TMdnsSocket& operator=(const TMdnsSocket&) = delete;

  bool Opened() const;
  void Ask(std::span<const uint8_t> query);
  // The next datagram, cut to bufferSize bytes, waiting at most waitMs; none
  // when nothing came.
  std::optional<std::vector<uint8_t>> Receive(uint32_t waitMs, size_t bufferSize);

private:
  struct TImpl;
  TImpl* FImpl;
};

}  // namespace zelnor
