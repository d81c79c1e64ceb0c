// The system calls under TSocket on Winsock 2, and the handle's shut-down and
// close; the rest of the handle is in SocketHandle.cpp.
#include "platform/Socket.h"

// winsock2.h must come before anything that pulls in windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "platform/SocketSystem.h"

namespace zelnor {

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

sockaddr_in Ipv4Address(uint32_t addressNetworkOrder, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = addressNetworkOrder;
  return address;
}

// TCP_KEEPCNT, which the system headers of this toolchain do not name yet.
constexpr int KeepAliveCountOption = 16;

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

uint32_t AnyAddress() {
  return htonl(INADDR_ANY);
}

const int MaxListenBacklog = SOMAXCONN;

namespace SocketSystem {

TSocketDescriptor CreateTcp() {
  SOCKET created = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return created == INVALID_SOCKET ? NoSocketDescriptor : static_cast<TSocketDescriptor>(created);
}

void CloseDescriptor(TSocketDescriptor descriptor) {
  ::closesocket(AsSocket(descriptor));
}

void PrepareListening(TSocketDescriptor descriptor) {
  // Windows lets a restarted listener bind over lingering connections without
  // help; SO_REUSEADDR would instead let it take a port another one listens on.
  BOOL exclusive = TRUE;
  ::setsockopt(AsSocket(descriptor), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
}

bool BindAddress(TSocketDescriptor descriptor, uint32_t addressNetworkOrder, uint16_t port) {
  sockaddr_in address = Ipv4Address(addressNetworkOrder, port);
  return ::bind(AsSocket(descriptor), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool StartListening(TSocketDescriptor descriptor, int backlog) {
  return ::listen(AsSocket(descriptor), backlog) == 0;
}

TSocketDescriptor AcceptConnection(TSocketDescriptor descriptor) {
  SOCKET connection = ::accept(AsSocket(descriptor), nullptr, nullptr);
  return connection == INVALID_SOCKET ? NoSocketDescriptor : static_cast<TSocketDescriptor>(connection);
}

bool LastCallLackedResources() {
  const int error = ::WSAGetLastError();
  return error == WSAEMFILE || error == WSAENOBUFS;
}

bool LastAcceptConcernedOnePeer() {
  // Winsock reports a connection reset before it was accepted as the
  // accept's own failure.
  const int error = ::WSAGetLastError();
  return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAEWOULDBLOCK;
}

bool ConnectTo(TSocketDescriptor descriptor, uint32_t addressNetworkOrder, uint16_t port, uint32_t timeoutMs) {
  sockaddr_in address = Ipv4Address(addressNetworkOrder, port);
  SOCKET socket = AsSocket(descriptor);
  if (timeoutMs == NoConnectTimeout)
    return ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // Non-blocking for the connect alone, so that the wait has a limit.
  u_long nonBlocking = 1;
  if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) return false;
  bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!connected && ::WSAGetLastError() == WSAEWOULDBLOCK) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval wait{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
    connected = ::select(0, nullptr, &writable, &failed, &wait) > 0 && FD_ISSET(socket, &writable) != 0;
  }
  u_long blocking = 0;
  return ::ioctlsocket(socket, FIONBIO, &blocking) == 0 && connected;
}

bool EnableNoDelay(TSocketDescriptor descriptor) {
  BOOL enable = TRUE;
  return ::setsockopt(AsSocket(descriptor), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&enable),
                      sizeof enable) == 0;
}

bool EnableKeepAlive(TSocketDescriptor descriptor, const TKeepAliveTimes& times) {
  // The per-socket times Windows takes, in milliseconds; it turns keepalive
  // on with them.
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = times.IdleSeconds * 1000;
  values.keepaliveinterval = times.IntervalSeconds * 1000;
  DWORD returned = 0;
  if (::WSAIoctl(AsSocket(descriptor), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
                 nullptr) != 0)
    return false;
  // The count is a socket option from Windows 10 1703 on; older systems
  // refuse it and drop the connection after their fixed 10 unanswered probes.
  const DWORD count = times.Count;
  ::setsockopt(AsSocket(descriptor), IPPROTO_TCP, KeepAliveCountOption, reinterpret_cast<const char*>(&count),
               sizeof count);
  return true;
}

uint32_t PeerAddress(TSocketDescriptor descriptor) {
  sockaddr_in address{};
  int size = sizeof address;
  if (::getpeername(AsSocket(descriptor), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      address.sin_family != AF_INET)
    return NoPeerAddress;
  return address.sin_addr.s_addr;
}

uint16_t BoundPort(TSocketDescriptor descriptor) {
  sockaddr_in address{};
  int size = sizeof address;
  if (::getsockname(AsSocket(descriptor), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

int64_t SendSome(TSocketDescriptor descriptor, const void* data, size_t length) {
  int sent = ::send(AsSocket(descriptor), static_cast<const char*>(data), ClampToInt(length), 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

// Winsock has no per-call flag not to wait, and switching the socket to
// non-blocking mode would change every other call on it: the send thread
// sends it all.
int64_t SendSomeNow(TSocketDescriptor, const void*, size_t) {
  return 0;
}

int64_t ReceiveSome(TSocketDescriptor descriptor, void* buffer, size_t capacity) {
  int received = ::recv(AsSocket(descriptor), static_cast<char*>(buffer), ClampToInt(capacity), 0);
  return received == SOCKET_ERROR ? -1 : received;
}

int64_t AwaitBytes(TSocketDescriptor descriptor) {
  char byte;
  int peeked = ::recv(AsSocket(descriptor), &byte, 1, MSG_PEEK);
  return peeked == SOCKET_ERROR ? -1 : peeked;
}

// A select in another thread is not woken by the shut-down either.
const uint32_t LongestReadableWaitMs = static_cast<uint32_t>(CancelRetryInterval.count());

int AwaitReadable(TSocketDescriptor descriptor, uint32_t timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(AsSocket(descriptor), &readable);
  timeval wait{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
  const int ready = ::select(0, &readable, nullptr, nullptr, &wait);
  if (ready == SOCKET_ERROR) return -1;
  return ready > 0 ? 1 : 0;
}

}  // namespace SocketSystem

void TSocket::Shutdown() {
  std::lock_guard guard(FLock);
  if (FClosed || FDescriptor == NoSocketDescriptor) return;
  FShutDown = true;
  ShutDownAndCancel(FDescriptor);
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
  SocketSystem::CloseDescriptor(FDescriptor);
  FDescriptor = NoSocketDescriptor;
}

}  // namespace zelnor
