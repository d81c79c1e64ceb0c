/*
 * Gives TMdnsSocket the same calls on Windows through Winsock. The constructor starts Winsock 2.2
 * and records whether it did, so the destructor calls WSACleanup only after a successful start.
 * The socket stays INVALID_SOCKET on any failure. Ask sends once, and Receive waits with select.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "client/ext/MdnsSocket.h"

namespace zelnor {

// Windows sends the question out of the interface its routes choose.
struct TMdnsSocket::TImpl {
  bool Started = false;
  SOCKET Socket = INVALID_SOCKET;
};

TMdnsSocket::TMdnsSocket() : FImpl(new TImpl) {
  WSADATA data;
  FImpl->Started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  if (!FImpl->Started) return;
  FImpl->Socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (FImpl->Socket == INVALID_SOCKET) return;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (bind(FImpl->Socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    closesocket(FImpl->Socket);
    FImpl->Socket = INVALID_SOCKET;
  }
}

TMdnsSocket::~TMdnsSocket() {
  if (FImpl->Socket != INVALID_SOCKET) closesocket(FImpl->Socket);
  if (FImpl->Started) WSACleanup();
  delete FImpl;
}

bool TMdnsSocket::Opened() const { return FImpl->Socket != INVALID_SOCKET; }

void TMdnsSocket::Ask(std::span<const uint8_t> query) {
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_addr.s_addr = htonl(MdnsGroupHostOrder);
  group.sin_port = htons(MdnsPort);
  sendto(FImpl->Socket, reinterpret_cast<const char*>(query.data()), static_cast<int>(query.size()), 0,
         reinterpret_cast<sockaddr*>(&group), sizeof group);
}

std::optional<std::vector<uint8_t>> TMdnsSocket::Receive(uint32_t waitMs, size_t bufferSize) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(FImpl->Socket, &readable);
  // Milliseconds are split into seconds and microseconds: 1250 becomes 1 s and 250000 us.
  timeval wait{static_cast<long>(waitMs / 1000), static_cast<long>(waitMs % 1000 * 1000)};
  // Winsock ignores the first argument. A timeout gives 0 and an error a negative value, and both
  // give none.
  if (select(0, &readable, nullptr, nullptr, &wait) <= 0) return std::nullopt;
  std::vector<uint8_t> datagram(bufferSize);
  // A datagram longer than the buffer fails with WSAEMSGSIZE but fills it.
  int received = recv(FImpl->Socket, reinterpret_cast<char*>(datagram.data()), static_cast<int>(datagram.size()), 0);
  // Counting the full buffer as read returns an overlong datagram cut to bufferSize.
  if (received < 0 && WSAGetLastError() == WSAEMSGSIZE) received = static_cast<int>(datagram.size());
  if (received < 0) return std::nullopt;
  datagram.resize(static_cast<size_t>(received));
  return datagram;
}

}  // namespace zelnor
