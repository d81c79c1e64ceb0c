// The socket handle on every system: who owns the descriptor, which threads
// are inside a call on it, the result codes, and moving it. The system calls
// under it are in Socket.cpp and Socket_win32.cpp (SocketSystem.h), with
// Shutdown and Close, which differ in how they wake blocked calls.
#include "platform/Socket.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/SocketSystem.h"

namespace zelnor {

TSocket::~TSocket() {
  Close();
}

TSocket::TSocket(TSocket&& other) noexcept {
  *this = std::move(other);
}

TSocket& TSocket::operator=(TSocket&& other) noexcept {
  if (this == &other) return *this;
  // Closes this handle first, waiting for its own users, before taking over other's descriptor.
  // scoped_lock takes both locks without deadlock. FUsers is not moved, since moving is only for
  // handles no other thread uses.
  Close();
  std::scoped_lock guard(FLock, other.FLock);
  // other is left as a fresh handle, not closed and without a descriptor, so Listen or Connect can
  // still be used on it.
  FDescriptor = std::exchange(other.FDescriptor, NoSocketDescriptor);
  FShutDown = std::exchange(other.FShutDown, false);
  FClosed = std::exchange(other.FClosed, false);
  return *this;
}

int32_t TSocket::Listen(uint32_t addressNetworkOrder, uint16_t port, int backlog) {
  TSocketDescriptor descriptor = SocketSystem::CreateTcp();
  if (descriptor == NoSocketDescriptor) return ErrorNoNetOrBadPath;
  SocketSystem::PrepareListening(descriptor);
  int32_t result = ErrorSuccess;
  // The descriptor is adopted only after bind and listen succeed, so a failed step closes it below
  // and leaves the handle empty. Adopt also fails on a handle that already holds a descriptor or
  // was closed.
  if (!SocketSystem::BindAddress(descriptor, addressNetworkOrder, port))
    result = ErrorConnectionUnavail;
  else if (!SocketSystem::StartListening(descriptor, backlog))
    result = ErrorNotReady;
  else if (!Adopt(descriptor))
    result = ErrorNoNetOrBadPath;
  if (result != ErrorSuccess) SocketSystem::CloseDescriptor(descriptor);
  return result;
}

int32_t TSocket::Listen(uint16_t port, int backlog) {
  return Listen(AnyAddress(), port, backlog);
}

TSocket::TAcceptResult TSocket::AcceptConnection(TSocket& accepted) {
  TAcceptResult failure = TAcceptResult::Failed;
  // The accept blocks inside UsingDescriptor. A Close from another thread shuts the socket down to
  // wake it, then waits for this call to leave.
  TSocketDescriptor connection = UsingDescriptor(NoSocketDescriptor, [&](TSocketDescriptor descriptor) {
    TSocketDescriptor made = SocketSystem::AcceptConnection(descriptor);
    if (made != NoSocketDescriptor) return made;
    // The error is classified inside the lambda, straight after the failed accept, so errno still
    // belongs to that call. Any other error stays Failed.
    if (SocketSystem::LastCallLackedResources())
      failure = TAcceptResult::ShortOfResources;
    else if (SocketSystem::LastAcceptConcernedOnePeer())
      failure = TAcceptResult::PeerFailed;
    return made;
  });
  if (connection == NoSocketDescriptor) return failure;
  // When accepted already holds a descriptor or was closed, Adopt refuses and the new connection
  // is closed here rather than leaked.
  if (accepted.Adopt(connection)) return TAcceptResult::Accepted;
  SocketSystem::CloseDescriptor(connection);
  return TAcceptResult::Failed;
}

bool TSocket::Accept(TSocket& accepted) {
  return AcceptConnection(accepted) == TAcceptResult::Accepted;
}

int32_t TSocket::Connect(uint32_t addressNetworkOrder, uint16_t port, uint32_t timeoutMs) {
  TSocketDescriptor created = SocketSystem::CreateTcp();
  if (created == NoSocketDescriptor) return ErrorNoNetwork;
  // The descriptor is adopted before connecting, so a Close from another thread can shut down a
  // connect that is waiting.
  if (!Adopt(created)) {
    SocketSystem::CloseDescriptor(created);
    return ErrorNoNetwork;
  }
  bool connected = UsingDescriptor(false, [&](TSocketDescriptor descriptor) {
    return SocketSystem::ConnectTo(descriptor, addressNetworkOrder, port, timeoutMs);
  });
  if (connected) return ErrorSuccess;
  // This marks the handle closed, so a later Connect or Listen on it fails with the same handle.
  Close();
  return ErrorNoNetOrBadPath;
}

bool TSocket::SetNoDelay() {
  return UsingDescriptor(false, SocketSystem::EnableNoDelay);
}

bool TSocket::SetKeepAlive(const TKeepAliveTimes& times) {
  return UsingDescriptor(false, [&](TSocketDescriptor descriptor) {
    return SocketSystem::EnableKeepAlive(descriptor, times);
  });
}

uint32_t TSocket::PeerAddress() {
  return UsingDescriptor(NoPeerAddress, SocketSystem::PeerAddress);
}

uint16_t TSocket::LocalPort() {
  return UsingDescriptor(uint16_t{0}, SocketSystem::BoundPort);
}

int64_t TSocket::Send(const void* data, size_t length) {
  return UsingDescriptor(int64_t{-1}, [&](TSocketDescriptor descriptor) {
    return SocketSystem::SendSome(descriptor, data, length);
  });
}

int64_t TSocket::SendNow(const void* data, size_t length) {
  return UsingDescriptor(int64_t{-1}, [&](TSocketDescriptor descriptor) {
    return SocketSystem::SendSomeNow(descriptor, data, length);
  });
}

size_t TSocket::SendAll(const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < length) {
    int64_t sent = Send(bytes + done, length - done);
    // A send of 0 or -1 ends the loop. For example, length 10 with sends of 6 and then -1 returns
    // 6.
    if (sent <= 0) break;
    done += static_cast<size_t>(sent);
  }
  return done;
}

int64_t TSocket::Recv(void* buffer, size_t capacity) {
  return UsingDescriptor(int64_t{-1}, [&](TSocketDescriptor descriptor) {
    return SocketSystem::ReceiveSome(descriptor, buffer, capacity);
  });
}

int64_t TSocket::AwaitBytes() {
  return UsingDescriptor(int64_t{-1},
                         [](TSocketDescriptor descriptor) { return SocketSystem::AwaitBytes(descriptor); });
}

bool TSocket::AwaitBytesFor(uint32_t timeoutMs) {
  using TClock = std::chrono::steady_clock;
  const TClock::time_point due = TClock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Recomputes the time left each round. ceil rounds 0.4 ms up to 1, so a small remainder still
    // gets a wait of its own.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - TClock::now()).count();
    const uint32_t leftMs = static_cast<uint32_t>(std::max<decltype(left)>(left, 0));
    // A closed handle yields 1 without waiting, and a shut-down one counts as ready, so Recv
    // reports the end. Long timeouts are waited out in slices no longer than
    // LongestReadableWaitMs.
    const int ready = UsingDescriptor(1, [&](TSocketDescriptor descriptor) {
      return SocketSystem::AwaitReadable(descriptor, std::min(leftMs, SocketSystem::LongestReadableWaitMs));
    });
    if (ready != 0 || WasShutDown()) return true;
    // A round with leftMs 0 only looked. With timeoutMs 0 there is one 0 ms poll and then false.
    if (leftMs == 0) return false;
  }
}

bool TSocket::IsOpen() const {
  std::lock_guard guard(FLock);
  return !FClosed && FDescriptor != NoSocketDescriptor;
}

bool TSocket::Enter(TSocketDescriptor& descriptor) {
  std::lock_guard guard(FLock);
  // Each successful Enter must be paired with exactly one Leave, which UsingDescriptor does. Close
  // waits for FUsers to return to 0.
  if (FClosed || FDescriptor == NoSocketDescriptor) return false;
  ++FUsers;
  descriptor = FDescriptor;
  return true;
}

bool TSocket::WasShutDown() const {
  std::lock_guard guard(FLock);
  return FShutDown || FClosed;
}

void TSocket::Leave() {
  std::lock_guard guard(FLock);
  // Only the last user leaving after Close has begun wakes Close's wait on FIdle.
  if (--FUsers == 0 && FClosed) FIdle.notify_all();
}

bool TSocket::Adopt(TSocketDescriptor descriptor) {
  std::lock_guard guard(FLock);
  // A descriptor is taken only by an empty handle that is not closed, so an open one is never
  // overwritten and leaked.
  if (FClosed || FDescriptor != NoSocketDescriptor) return false;
  FDescriptor = descriptor;
  return true;
}

}  // namespace zelnor
