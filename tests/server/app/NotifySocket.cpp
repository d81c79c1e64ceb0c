/*
 * Binds an AF_UNIX datagram socket under an abstract name made unique per process and per
 * instance, then reads readiness messages from it with a time-out. Address is set only after the
 * bind succeeds, so Open reports the whole setup.
 */
#include "NotifySocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>

namespace zelnor {

namespace {

// The pid and the atomic count keep names apart across instances, threads and concurrent
// processes.
std::string UniqueName() {
  static std::atomic<int> made{0};
  return "zelnor-notify-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
}

}  // namespace

TNotifySocket::TNotifySocket() {
  std::string name = UniqueName();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path[0] stays 0: the name is abstract and vanishes with the socket.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  FDescriptor = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // The length counts the leading zero and the name's bytes but no trailing zero: the abstract
  // name is exactly those bytes.
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (FDescriptor < 0 || ::bind(FDescriptor, reinterpret_cast<sockaddr*>(&address), length) != 0) return;
  FAddress = "@" + name;
}

TNotifySocket::~TNotifySocket() {
  if (FDescriptor >= 0) ::close(FDescriptor);
}

std::optional<std::string> TNotifySocket::Receive(uint32_t timeoutMs) {
  pollfd readable{FDescriptor, POLLIN, 0};
  // A time-out, a poll error or a socket that never opened (poll ignores a negative descriptor)
  // gives none. A datagram longer than 4096 bytes comes back cut short.
  if (::poll(&readable, 1, static_cast<int>(timeoutMs)) != 1) return std::nullopt;
  char message[4096];
  ssize_t length = ::recv(FDescriptor, message, sizeof message, 0);
  if (length < 0) return std::nullopt;
  return std::string(message, static_cast<size_t>(length));
}

}  // namespace zelnor
