#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zelnor {

// Result codes of the socket calls, as the system's callers compare them.
constexpr int32_t ErrorSuccess = 0;
constexpr int32_t ErrorNotReady = 21;             // listen failed
constexpr int32_t ErrorConnectionUnavail = 1201;  // bind failed
constexpr int32_t ErrorNoNetOrBadPath = 1203;     // socket creation or connection failed
constexpr int32_t ErrorNoNetwork = 1222;          // socket creation failed (client side)
constexpr int32_t ErrorNotConnected = 2250;       // accept failed

// The system's socket handle: a descriptor on Linux, a SOCKET on Windows.
#ifdef _WIN32
using TSocketDescriptor = uintptr_t;
#else
using TSocketDescriptor = int;
#endif
constexpr TSocketDescriptor NoSocketDescriptor = static_cast<TSocketDescriptor>(-1);

// How long a connection may stay silent before the system asks the peer
// whether it is still there, how long it waits between asking again, and how
// many unanswered asks drop the connection: a peer that lost power or its
// cable, which sends neither FIN nor RST, is then found out.
struct TKeepAliveTimes {
  uint32_t IdleSeconds = 0;
  uint32_t IntervalSeconds = 0;
  uint32_t Count = 0;
  bool operator==(const TKeepAliveTimes&) const = default;
};

// A connect time-out that lets a connect take as long as the system tries.
constexpr uint32_t NoConnectTimeout = 0xFFFFFFFFu;

// What PeerAddress gives without a peer (255.255.255.255, never a peer's).
constexpr uint32_t NoPeerAddress = 0xFFFFFFFFu;

// The IPv4 loopback address, in network byte order.
uint32_t LoopbackAddress();
// The IPv4 wildcard address (every local address), in network byte order.
uint32_t AnyAddress();

// A listen backlog that asks for the longest queue of connections waiting to
// be accepted the system allows (its SOMAXCONN; Linux cuts any backlog to
// net.core.somaxconn).
extern const int MaxListenBacklog;

// One blocking IPv4 TCP socket handle that several threads may share: one
// thread blocked in Accept, Recv or Send while another calls Shutdown or
// Close. Shutdown only unblocks; Close shuts down, waits until no thread is
// inside a call on the descriptor and only then closes it, so the descriptor
// is closed exactly once and never used after (the system could hand the same
// number to a new socket). Every call on a closed handle fails without
// touching any descriptor. The destructor closes.
class TSocket {
public:
  TSocket() = default;
  ~TSocket();
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;
  // Moving hands the descriptor over; only for handles no other thread uses.
  TSocket(TSocket&& other) noexcept;
  TSocket& operator=(TSocket&& other) noexcept;

  // Creates a socket listening on one local IPv4 address (network byte
  // order; AnyAddress for every one). A restarted server can bind a port
  // whose old connections linger, and no other listener can take it on
  // systems that would otherwise allow that. Port 0 lets the system choose;
  // LocalPort tells which. Returns ErrorSuccess, ErrorNoNetOrBadPath
  // (socket), ErrorConnectionUnavail (bind: also an address that is not one
  // of this machine's) or ErrorNotReady (listen); on failure nothing stays
  // open. Fails with ErrorNoNetOrBadPath on a handle that was opened or
  // closed before.
  int32_t Listen(uint32_t addressNetworkOrder, uint16_t port, int backlog);
  // Listens on every local IPv4 address.
  int32_t Listen(uint16_t port, int backlog);
  enum class TAcceptResult { Accepted, ShortOfResources, PeerFailed, Failed };
  // Waits for one connection on a listening handle. ShortOfResources when
  // the process or the system had no descriptor or memory for it: the
  // listener is still good and may try again later. PeerFailed when the
  // error concerns that one pending connection (reset or aborted before it
  // was taken, refused by a firewall rule): the listener is good and may
  // accept again at once. Failed otherwise (in particular because the handle
  // was shut down or closed).
  TAcceptResult AcceptConnection(TSocket& accepted);
  // True when AcceptConnection accepted.
  bool Accept(TSocket& accepted);
  // Connects to addressNetworkOrder:port, blocking as long as the system
  // tries, or at most timeoutMs. Returns ErrorSuccess, ErrorNoNetwork
  // (socket) or ErrorNoNetOrBadPath (connect, also one not made in time); on
  // failure nothing stays open.
  int32_t Connect(uint32_t addressNetworkOrder, uint16_t port, uint32_t timeoutMs = NoConnectTimeout);

  // Disables Nagle's algorithm so that small messages go out at once.
  bool SetNoDelay();
  // Turns TCP keepalive on with these times; false when the system refused.
  bool SetKeepAlive(const TKeepAliveTimes& times);
  // The IPv4 address (network byte order) of a connected handle's peer;
  // NoPeerAddress when it has none or the system does not tell.
  uint32_t PeerAddress();
  // The local port the handle is bound to; 0 when closed or unbound.
  uint16_t LocalPort();

  // One send call; the count of bytes sent, or -1. Never raises SIGPIPE.
  int64_t Send(const void* data, size_t length);
  // One send call that never waits: the bytes sent, 0 when none could go out
  // at once (always 0 on Windows), or -1. Never raises SIGPIPE.
  int64_t SendNow(const void* data, size_t length);
  // Sends until every byte is sent or a call sends nothing; the bytes sent.
  size_t SendAll(const void* data, size_t length);
  // One receive call: bytes received, 0 when the peer closed or the handle
  // was shut down, -1 on failure.
  int64_t Recv(void* buffer, size_t capacity);
  // Waits until Recv would not wait, receiving nothing: 1 when bytes are
  // there, 0 when the peer closed or the handle was shut down, -1 on failure.
  int64_t AwaitBytes();
  // Waits at most timeoutMs (0: only looks) until Recv would not wait,
  // receiving nothing: true once bytes or the end are there, the handle was
  // shut down or closed, or the wait failed, so that Recv tells which; false
  // when the time passed first.
  bool AwaitBytesFor(uint32_t timeoutMs);

  // Shuts the connection down in both directions while the handle is open;
  // does nothing once it is closed. Never blocks.
  void Shutdown();
  // Shuts down, waits until no other thread is inside a call on this handle,
  // then closes the descriptor. Later calls do nothing.
  void Close();
  bool IsOpen() const;

private:
  // Runs call with the descriptor, counted among the threads inside a call on
  // it; closedResult without calling once the handle is closed or closing.
  template <typename TResult, typename TCall>
  TResult UsingDescriptor(TResult closedResult, TCall&& call) {
    TSocketDescriptor descriptor;
    if (!Enter(descriptor)) return closedResult;
    TResult result = call(descriptor);
    Leave();
    return result;
  }
  // Marks a call as using the descriptor; false (and the descriptor is not
  // to be touched) once the handle is closed or closing.
  bool Enter(TSocketDescriptor& descriptor);
  void Leave();
  // Stores a freshly created descriptor unless the handle was closed meanwhile.
  bool Adopt(TSocketDescriptor descriptor);
  bool WasShutDown() const;

  mutable std::mutex FLock;
  std::condition_variable FIdle;
  TSocketDescriptor FDescriptor = NoSocketDescriptor;
  int FUsers = 0;
  bool FShutDown = false;
  bool FClosed = false;
};

}  // namespace zelnor
