#include "platform/Socket.h"

// winsock2.h must come before anything that pulls in windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

// Winsock differs from POSIX sockets in what wakes a thread blocked in a call
// on a handle that another thread shuts down: a shut-down makes later calls
// fail at once, but a call already waiting for a peer that stays silent, or
// an accept on a listening handle, is not woken by it. So every shut-down here
// also cancels the calls pending on the handle, and Close repeats the cancel
// until the last thread has left, in case one entered its call just after.

namespace {

// How often Close cancels again while a thread is still inside a call.
constexpr std::chrono::milliseconds CancelRetryInterval{10};

SOCKET AsSocket(TSocketDescriptor descriptor) { return static_cast<SOCKET>(descriptor); }

TSocketDescriptor CreateTcpSocket() {
  SOCKET created = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return created == INVALID_SOCKET ? NoSocketDescriptor : static_cast<TSocketDescriptor>(created);
}

void CloseDescriptor(TSocketDescriptor descriptor) { ::closesocket(AsSocket(descriptor)); }

sockaddr_in Ipv4Address(uint32_t addressNetworkOrder, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = addressNetworkOrder;
  return address;
}

int ClampToInt(size_t length) { return static_cast<int>(std::min<size_t>(length, INT_MAX)); }

// Shuts down both directions and cancels what other threads wait for.
void ShutDownAndCancel(TSocketDescriptor descriptor) {
  ::shutdown(AsSocket(descriptor), SD_BOTH);
  ::CancelIoEx(reinterpret_cast<HANDLE>(AsSocket(descriptor)), nullptr);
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
  FDescriptor = std::exchange(other.FDescriptor, NoSocketDescriptor);
  FClosed = std::exchange(other.FClosed, false);
  return *this;
}

int32_t TSocket::Listen(uint16_t port, int backlog) {
  TSocketDescriptor descriptor = CreateTcpSocket();
  if (descriptor == NoSocketDescriptor) return ErrorNoNetOrBadPath;
  // Windows lets a restarted listener bind over lingering connections without
  // help; SO_REUSEADDR would instead let it take a port another one listens on.
  BOOL exclusive = TRUE;
  ::setsockopt(AsSocket(descriptor), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  sockaddr_in address = Ipv4Address(htonl(INADDR_ANY), port);
  if (::bind(AsSocket(descriptor), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    CloseDescriptor(descriptor);
    return ErrorConnectionUnavail;
  }
  if (::listen(AsSocket(descriptor), backlog) != 0) {
    CloseDescriptor(descriptor);
    return ErrorNotReady;
  }
  if (!Adopt(descriptor)) {
    CloseDescriptor(descriptor);
    return ErrorNoNetOrBadPath;
  }
  return ErrorSuccess;
}

bool TSocket::Accept(TSocket& accepted) {
  TSocketDescriptor descriptor;
  if (!Enter(descriptor)) return false;
  SOCKET connection = ::accept(AsSocket(descriptor), nullptr, nullptr);
  Leave();
  if (connection == INVALID_SOCKET) return false;
  if (!accepted.Adopt(static_cast<TSocketDescriptor>(connection))) {
    ::closesocket(connection);
    return false;
  }
  return true;
}

int32_t TSocket::Connect(uint32_t addressNetworkOrder, uint16_t port) {
  TSocketDescriptor created = CreateTcpSocket();
  if (created == NoSocketDescriptor) return ErrorNoNetwork;
  if (!Adopt(created)) {
    CloseDescriptor(created);
    return ErrorNoNetwork;
  }
  TSocketDescriptor descriptor;
  if (!Enter(descriptor)) return ErrorNoNetOrBadPath;
  sockaddr_in address = Ipv4Address(addressNetworkOrder, port);
  int result = ::connect(AsSocket(descriptor), reinterpret_cast<sockaddr*>(&address), sizeof address);
  Leave();
  if (result != 0) {
    Close();
    return ErrorNoNetOrBadPath;
  }
  return ErrorSuccess;
}

bool TSocket::SetNoDelay() {
  TSocketDescriptor descriptor;
  if (!Enter(descriptor)) return false;
  BOOL enable = TRUE;
  bool done = ::setsockopt(AsSocket(descriptor), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&enable),
                           sizeof enable) == 0;
  Leave();
  return done;
}

uint16_t TSocket::LocalPort() {
  TSocketDescriptor descriptor;
  if (!Enter(descriptor)) return 0;
  sockaddr_in address{};
  int size = sizeof address;
  bool known = ::getsockname(AsSocket(descriptor), reinterpret_cast<sockaddr*>(&address), &size) == 0;
  Leave();
  return known ? ntohs(address.sin_port) : 0;
}

int64_t TSocket::Send(const void* data, size_t length) {
  TSocketDescriptor descriptor;
  if (!Enter(descriptor)) return -1;
  int sent = ::send(AsSocket(descriptor), static_cast<const char*>(data), ClampToInt(length), 0);
  Leave();
  return sent == SOCKET_ERROR ? -1 : sent;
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
  TSocketDescriptor descriptor;
  if (!Enter(descriptor)) return -1;
  int received = ::recv(AsSocket(descriptor), static_cast<char*>(buffer), ClampToInt(capacity), 0);
  Leave();
  return received == SOCKET_ERROR ? -1 : received;
}

void TSocket::Shutdown() {
  std::lock_guard guard(FLock);
  if (!FClosed && FDescriptor != NoSocketDescriptor) ShutDownAndCancel(FDescriptor);
}

void TSocket::Close() {
  std::unique_lock guard(FLock);
  if (FClosed) return;
  FClosed = true;
  if (FDescriptor == NoSocketDescriptor) return;
  // No thread can enter any more; wake those inside until none is left.
  ShutDownAndCancel(FDescriptor);
  while (!FIdle.wait_for(guard, CancelRetryInterval, [this] { return FUsers == 0; }))
    ::CancelIoEx(reinterpret_cast<HANDLE>(AsSocket(FDescriptor)), nullptr);
  CloseDescriptor(FDescriptor);
  FDescriptor = NoSocketDescriptor;
}

bool TSocket::IsOpen() const {
  std::lock_guard guard(FLock);
  return !FClosed && FDescriptor != NoSocketDescriptor;
}

bool TSocket::Enter(TSocketDescriptor& descriptor) {
  std::lock_guard guard(FLock);
  if (FClosed || FDescriptor == NoSocketDescriptor) return false;
  ++FUsers;
  descriptor = FDescriptor;
  return true;
}

void TSocket::Leave() {
  std::lock_guard guard(FLock);
  if (--FUsers == 0 && FClosed) FIdle.notify_all();
}

bool TSocket::Adopt(TSocketDescriptor descriptor) {
  std::lock_guard guard(FLock);
  if (FClosed || FDescriptor != NoSocketDescriptor) return false;
  FDescriptor = descriptor;
  return true;
}
