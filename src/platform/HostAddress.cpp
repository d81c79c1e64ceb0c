/*
 * Thin wrappers over the system's IPv4 calls: inet_addr parses text, getaddrinfo resolves names
 * restricted to IPv4, and inet_ntop formats addresses, all in network byte order.
 */
#include "platform/HostAddress.h"

#ifdef _WIN32
// winsock2.h must come before anything that pulls in windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace zelnor {

uint32_t ParseIPv4Text(const std::string& text) {
  return ::inet_addr(text.c_str());
}

uint32_t LookUpIPv4Address(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return NoIPv4Address;
  // Only the first result is used; asking for AF_INET means it holds a sockaddr_in.
  uint32_t address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return address;
}

std::string IPv4Text(uint32_t addressNetworkOrder) {
  in_addr address{};
  address.s_addr = addressNetworkOrder;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

}  // namespace zelnor
