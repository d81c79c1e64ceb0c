#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Socket.h"

namespace zelnor {

// The system calls under TSocket, where POSIX sockets and Winsock differ:
// Socket.cpp and Socket_win32.cpp define them, SocketHandle.cpp builds the
// handle on them. Each takes an open descriptor and goes on with a call that
// a signal interrupted.
namespace SocketSystem {

// A new IPv4 TCP socket that child processes do not inherit, or
// NoSocketDescriptor.
TSocketDescriptor CreateTcp();
void CloseDescriptor(TSocketDescriptor descriptor);

// Sets what a listening socket needs before it binds: a restarted listener
// can bind its port while old connections linger, and no other can take it.
void PrepareListening(TSocketDescriptor descriptor);
// Binds to one local IPv4 address (network byte order) at port.
bool BindAddress(TSocketDescriptor descriptor, uint32_t addressNetworkOrder, uint16_t port);
bool StartListening(TSocketDescriptor descriptor, int backlog);
// Waits for one connection; the new connection's descriptor, or
// NoSocketDescriptor.
TSocketDescriptor AcceptConnection(TSocketDescriptor descriptor);
// Whether the calling thread's last failed call failed for want of
// descriptors or memory in the process or the system, which later calls may
// find again.
bool LastCallLackedResources();
// Whether the calling thread's last failed accept failed for the pending
// connection it took, not for the listening socket: the next accept may
// succeed.
bool LastAcceptConcernedOnePeer();
// Connects, waiting as long as the system tries, or at most timeoutMs unless
// that is NoConnectTimeout.
bool ConnectTo(TSocketDescriptor descriptor, uint32_t addressNetworkOrder, uint16_t port, uint32_t timeoutMs);

bool EnableNoDelay(TSocketDescriptor descriptor);
bool EnableKeepAlive(TSocketDescriptor descriptor, const TKeepAliveTimes& times);
// The peer's IPv4 address, or NoPeerAddress.
uint32_t PeerAddress(TSocketDescriptor descriptor);
// The local port, or 0 when the system does not tell.
uint16_t BoundPort(TSocketDescriptor descriptor);

// One send call without raising any signal; the bytes sent, or -1.
int64_t SendSome(TSocketDescriptor descriptor, const void* data, size_t length);
// One send call that never waits for room in the send buffer: the bytes
// sent, 0 when none could go out without waiting, or -1 on failure. Where
// the system has no per-call way not to wait, it sends nothing and gives 0.
int64_t SendSomeNow(TSocketDescriptor descriptor, const void* data, size_t length);
// One receive call; the bytes received, 0 at the end, or -1.
int64_t ReceiveSome(TSocketDescriptor descriptor, void* buffer, size_t capacity);
// Waits until a receive call would not wait, taking nothing: 1 when bytes
// are there, 0 at the end, or -1.
int64_t AwaitBytes(TSocketDescriptor descriptor);
// Waits at most timeoutMs until a receive call would not wait, taking
// nothing: 1 when it would not (bytes, the end or a failure are there), 0
// when the time passed or a signal came first, -1 when the wait failed.
int AwaitReadable(TSocketDescriptor descriptor, uint32_t timeoutMs);
// The longest one AwaitReadable may block before TSocket looks again whether
// the handle was shut down meanwhile: where a shut-down does not wake a wait
// for readiness in another thread, the wait goes in slices of this.
extern const uint32_t LongestReadableWaitMs;

}  // namespace SocketSystem

}  // namespace zelnor
