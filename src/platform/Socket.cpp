#include "platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace {

int CreateTcpSocket() {
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

sockaddr_in Ipv4Address(uint32_t addressNetworkOrder, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = addressNetworkOrder;
  return address;
}

}  // namespace

uint32_t LoopbackAddress() {
  return htonl(INADDR_LOOPBACK);
}

const int MaxListenBacklog = SOMAXCONN;

TSocket::~TSocket() {
  Close();
}

TSocket::TSocket(TSocket&& other) noexcept {
  *this = std::move(other);
}

TSocket& TSocket::operator=(TSocket&& other) noexcept {
  if (this == &other) return *this;
  Close();
  std::scoped_lock guard(FLock, other.FLock);
  FDescriptor = std::exchange(other.FDescriptor, -1);
  FClosed = std::exchange(other.FClosed, false);
  return *this;
}

int32_t TSocket::Listen(uint16_t port, int backlog) {
  int descriptor = CreateTcpSocket();
  if (descriptor < 0) return ErrorNoNetOrBadPath;
  int enable = 1;
  ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &enable, sizeof enable);
  sockaddr_in address = Ipv4Address(htonl(INADDR_ANY), port);
  if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(descriptor);
    return ErrorConnectionUnavail;
  }
  if (::listen(descriptor, backlog) != 0) {
    ::close(descriptor);
    return ErrorNotReady;
  }
  if (!Adopt(descriptor)) {
    ::close(descriptor);
    return ErrorNoNetOrBadPath;
  }
  return ErrorSuccess;
}

bool TSocket::Accept(TSocket& accepted) {
  int descriptor;
  if (!Enter(descriptor)) return false;
  int connection;
  do {
    connection = ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC);
  } while (connection < 0 && errno == EINTR);
  Leave();
  if (connection < 0) return false;
  if (!accepted.Adopt(connection)) {
    ::close(connection);
    return false;
  }
  return true;
}

int32_t TSocket::Connect(uint32_t addressNetworkOrder, uint16_t port) {
  int created = CreateTcpSocket();
  if (created < 0) return ErrorNoNetwork;
  if (!Adopt(created)) {
    ::close(created);
    return ErrorNoNetwork;
  }
  int descriptor;
  if (!Enter(descriptor)) return ErrorNoNetOrBadPath;
  sockaddr_in address = Ipv4Address(addressNetworkOrder, port);
  int result = ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // An interrupted connect goes on in the background; wait for its outcome.
  if (result != 0 && errno == EINTR) {
    pollfd writable{descriptor, POLLOUT, 0};
    while (::poll(&writable, 1, -1) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size);
    result = error == 0 ? 0 : -1;
  }
  Leave();
  if (result != 0) {
    Close();
    return ErrorNoNetOrBadPath;
  }
  return ErrorSuccess;
}

bool TSocket::SetNoDelay() {
  int descriptor;
  if (!Enter(descriptor)) return false;
  int enable = 1;
  bool done = ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &enable, sizeof enable) == 0;
  Leave();
  return done;
}

uint16_t TSocket::LocalPort() {
  int descriptor;
  if (!Enter(descriptor)) return 0;
  sockaddr_in address{};
  socklen_t size = sizeof address;
  bool known = ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  Leave();
  return known ? ntohs(address.sin_port) : 0;
}

int64_t TSocket::Send(const void* data, size_t length) {
  int descriptor;
  if (!Enter(descriptor)) return -1;
  ssize_t sent;
  do {
    sent = ::send(descriptor, data, length, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  Leave();
  return sent;
}

size_t TSocket::SendAll(const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < length) {
    int64_t sent = Send(bytes + done, length - done);
    if (sent <= 0) break;
    done += static_cast<size_t>(sent);
  }
  return done;
}

int64_t TSocket::Recv(void* buffer, size_t capacity) {
  int descriptor;
  if (!Enter(descriptor)) return -1;
  ssize_t received;
  do {
    received = ::recv(descriptor, buffer, capacity, 0);
  } while (received < 0 && errno == EINTR);
  Leave();
  return received;
}

void TSocket::Shutdown() {
  std::lock_guard guard(FLock);
  if (!FClosed && FDescriptor >= 0) ::shutdown(FDescriptor, SHUT_RDWR);
}

void TSocket::Close() {
  std::unique_lock guard(FLock);
  if (FClosed) return;
  FClosed = true;
  if (FDescriptor < 0) return;
  // Wakes every thread blocked on the descriptor; none can enter any more.
  ::shutdown(FDescriptor, SHUT_RDWR);
  FIdle.wait(guard, [this] { return FUsers == 0; });
  ::close(FDescriptor);
  FDescriptor = -1;
}

bool TSocket::IsOpen() const {
  std::lock_guard guard(FLock);
  return !FClosed && FDescriptor >= 0;
}

bool TSocket::Enter(int& descriptor) {
  std::lock_guard guard(FLock);
  if (FClosed || FDescriptor < 0) return false;
  ++FUsers;
  descriptor = FDescriptor;
  return true;
}

void TSocket::Leave() {
  std::lock_guard guard(FLock);
  if (--FUsers == 0 && FClosed) FIdle.notify_all();
}

bool TSocket::Adopt(int descriptor) {
  std::lock_guard guard(FLock);
  if (FClosed || FDescriptor >= 0) return false;
  FDescriptor = descriptor;
  return true;
}
