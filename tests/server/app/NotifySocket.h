#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelnor {

// The service manager's end of the readiness protocol: an AF_UNIX datagram
// socket in the abstract namespace (of this network namespace), whose
// address goes into a child's NOTIFY_SOCKET.
class TNotifySocket {
public:
  TNotifySocket();
  ~TNotifySocket();
  TNotifySocket(const TNotifySocket&) = delete;
  TNotifySocket& operator=(const TNotifySocket&) = delete;

  bool Open() const { return !FAddress.empty(); }
  // The value for NOTIFY_SOCKET: "@" and the abstract name.
  const std::string& Address() const { return FAddress; }
  // The next message, or none when none came within timeoutMs.
  std::optional<std::string> Receive(uint32_t timeoutMs);

private:
  int FDescriptor = -1;
  std::string FAddress;
};

}  // namespace zelnor
