/*
 * Sends multicast DNS questions and reads the answers over one IPv4 UDP socket with POSIX calls.
 * The constructor binds to any address on a port the system picks, and leaves -1 on failure, which
 * Opened reports. Ask sends each query to the group once per multicast-capable interface address.
 * Receive waits with poll and reads one datagram.
 */
#include "client/ext/MdnsSocket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelnor {

namespace {

// The IPv4 addresses of the interfaces that are up and take multicast,
// loopback left out: no responder answers there.
std::vector<in_addr> MulticastInterfaces() {
  std::vector<in_addr> addresses;
  ifaddrs* list = nullptr;
  // On failure no interface is listed, and Ask sends once by the default route.
  if (getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (!(entry->ifa_flags & IFF_UP) || !(entry->ifa_flags & IFF_MULTICAST) || (entry->ifa_flags & IFF_LOOPBACK))
      continue;
    // An interface with several IPv4 addresses is listed once per address, so it gets a send for
    // each.
    addresses.push_back(reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr);
  }
  freeifaddrs(list);
  return addresses;
}

}  // namespace

struct TMdnsSocket::TImpl {
  int Socket = -1;
};

TMdnsSocket::TMdnsSocket() : FImpl(new TImpl) {
  FImpl->Socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (FImpl->Socket < 0) return;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (bind(FImpl->Socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(FImpl->Socket);
    FImpl->Socket = -1;
  }
}

TMdnsSocket::~TMdnsSocket() {
  if (FImpl->Socket >= 0) close(FImpl->Socket);
  delete FImpl;
}

bool TMdnsSocket::Opened() const { return FImpl->Socket >= 0; }

void TMdnsSocket::Ask(std::span<const uint8_t> query) {
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_addr.s_addr = htonl(MdnsGroupHostOrder);
  group.sin_port = htons(MdnsPort);
  const auto send = [&] {
    sendto(FImpl->Socket, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
  };
  const std::vector<in_addr> interfaces = MulticastInterfaces();
  if (interfaces.empty()) send();
  for (const in_addr& address : interfaces) {
    // The interface stays set on the socket for later sends. Send errors are not checked, so the
    // loop goes on past a failing interface.
    setsockopt(FImpl->Socket, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address);
    send();
  }
}

std::optional<std::vector<uint8_t>> TMdnsSocket::Receive(uint32_t waitMs, size_t bufferSize) {
  pollfd wanted{FImpl->Socket, POLLIN, 0};
  if (poll(&wanted, 1, static_cast<int>(waitMs)) <= 0) return std::nullopt;
  std::vector<uint8_t> datagram(bufferSize);
  // With MSG_TRUNC, Linux returns the datagram's full length even when the buffer was shorter,
  // hence the min below. Example: a 12000-byte datagram read into 9000 bytes comes back as 9000.
  const ssize_t received = recv(FImpl->Socket, datagram.data(), datagram.size(), MSG_TRUNC);
  if (received < 0) return std::nullopt;
  datagram.resize(std::min(datagram.size(), static_cast<size_t>(received)));
  return datagram;
}

}  // namespace zelnor
