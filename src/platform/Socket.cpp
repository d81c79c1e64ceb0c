// The system calls under TSocket on POSIX sockets, and the handle's shut-down
// and close; the rest of the handle is in SocketHandle.cpp.
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/SocketSystem.h"

namespace zelnor {

namespace {

sockaddr_in Ipv4Address(uint32_t addressNetworkOrder, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = addressNetworkOrder;
  return address;
}

// A connect in progress (interrupted, or on a non-blocking socket) goes on in
// the background; true once it succeeded, false when it failed or timeoutMs
// (NoConnectTimeout: no limit) passed first.
bool AwaitConnect(int descriptor, uint32_t timeoutMs) {
  using TClock = std::chrono::steady_clock;
  const bool limited = timeoutMs != NoConnectTimeout;
  const TClock::time_point due = TClock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
  pollfd writable{descriptor, POLLOUT, 0};
  for (;;) {
    int waitMs = -1;
    if (limited) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - TClock::now()).count();
      waitMs = static_cast<int>(std::max<decltype(left)>(left, 0));
    }
    int ready = ::poll(&writable, 1, waitMs);
    if (ready > 0) break;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
  int error = 0;
  socklen_t size = sizeof error;
  ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size);
  return error == 0;
}

}  // namespace

uint32_t LoopbackAddress() {
  return htonl(INADDR_LOOPBACK);
}

uint32_t AnyAddress() {
  return htonl(INADDR_ANY);
}

const int MaxListenBacklog = SOMAXCONN;

namespace SocketSystem {

int CreateTcp() {
  int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return descriptor < 0 ? NoSocketDescriptor : descriptor;
}

void CloseDescriptor(int descriptor) {
  ::close(descriptor);
}

void PrepareListening(int descriptor) {
  // Linux refuses to bind a port whose old connections linger in TIME_WAIT
  // unless asked; it never lets two sockets listen on one port either way.
  int enable = 1;
  ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &enable, sizeof enable);
}

bool BindAddress(int descriptor, uint32_t addressNetworkOrder, uint16_t port) {
  sockaddr_in address = Ipv4Address(addressNetworkOrder, port);
  return ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool StartListening(int descriptor, int backlog) {
  return ::listen(descriptor, backlog) == 0;
}

int AcceptConnection(int descriptor) {
  int connection;
  do {
    connection = ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC);
  } while (connection < 0 && errno == EINTR);
  return connection < 0 ? NoSocketDescriptor : connection;
}

bool LastCallLackedResources() {
  return errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
}

bool LastAcceptConcernedOnePeer() {
  // Linux hands the pending connection's own network errors to accept, and a
  // firewall rule refusing it gives EPERM.
  switch (errno) {
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EAGAIN:
      return true;
    default:
      return false;
  }
}

bool ConnectTo(int descriptor, uint32_t addressNetworkOrder, uint16_t port, uint32_t timeoutMs) {
  sockaddr_in address = Ipv4Address(addressNetworkOrder, port);
  if (timeoutMs == NoConnectTimeout) {
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
    return errno == EINTR && AwaitConnect(descriptor, NoConnectTimeout);
  }
  // Non-blocking for the connect alone, so that the wait has a limit.
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  bool connected = ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
                   ((errno == EINPROGRESS || errno == EINTR) && AwaitConnect(descriptor, timeoutMs));
  return ::fcntl(descriptor, F_SETFL, flags) == 0 && connected;
}

bool EnableNoDelay(int descriptor) {
  int enable = 1;
  return ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &enable, sizeof enable) == 0;
}

bool EnableKeepAlive(int descriptor, const TKeepAliveTimes& times) {
  const int enable = 1;
  const int idle = static_cast<int>(times.IdleSeconds);
  const int interval = static_cast<int>(times.IntervalSeconds);
  const int count = static_cast<int>(times.Count);
  return ::setsockopt(descriptor, SOL_SOCKET, SO_KEEPALIVE, &enable, sizeof enable) == 0 &&
         ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
         ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
         ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0;
}

uint32_t PeerAddress(int descriptor) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET)
    return NoPeerAddress;
  return address.sin_addr.s_addr;
}

uint16_t BoundPort(int descriptor) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

int64_t SendSome(int descriptor, const void* data, size_t length) {
  ssize_t sent;
  do {
    sent = ::send(descriptor, data, length, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

int64_t SendSomeNow(int descriptor, const void* data, size_t length) {
  ssize_t sent;
  do {
    sent = ::send(descriptor, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return sent;
}

int64_t ReceiveSome(int descriptor, void* buffer, size_t capacity) {
  ssize_t received;
  do {
    received = ::recv(descriptor, buffer, capacity, 0);
  } while (received < 0 && errno == EINTR);
  return received;
}

int64_t AwaitBytes(int descriptor) {
  char byte;
  ssize_t peeked;
  do {
    peeked = ::recv(descriptor, &byte, 1, MSG_PEEK);
  } while (peeked < 0 && errno == EINTR);
  return peeked;
}

// Linux wakes a poll in another thread when the socket is shut down.
const uint32_t LongestReadableWaitMs = 0xFFFFFFFFu;

int AwaitReadable(int descriptor, uint32_t timeoutMs) {
  pollfd readable{descriptor, POLLIN, 0};
  const int ready = ::poll(&readable, 1, static_cast<int>(std::min<uint32_t>(timeoutMs, INT_MAX)));
  if (ready > 0) return 1;
  return ready == 0 || errno == EINTR ? 0 : -1;
}

}  // namespace SocketSystem

void TSocket::Shutdown() {
  std::lock_guard guard(FLock);
  if (FClosed || FDescriptor == NoSocketDescriptor) return;
  FShutDown = true;
  ::shutdown(FDescriptor, SHUT_RDWR);
}

void TSocket::Close() {
  std::unique_lock guard(FLock);
  if (FClosed) return;
  FClosed = true;
  if (FDescriptor == NoSocketDescriptor) return;
  // Wakes every thread blocked on the descriptor; none can enter any more.
  ::shutdown(FDescriptor, SHUT_RDWR);
  FIdle.wait(guard, [this] { return FUsers == 0; });
  SocketSystem::CloseDescriptor(FDescriptor);
  FDescriptor = NoSocketDescriptor;
}

}  // namespace zelnor
