#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/Socket.h"
#include "platform/SocketSender.h"
#include "platform/Thread.h"
#include "transport/Connection.h"

namespace zelnor {

// Bytes one connection may hold received but not yet taken by its owner; a
// peer that sends more is disconnected.
constexpr size_t MaxUnhandedReceiveBytes = 64u << 20;
// Bytes of the largest request a peer may send whole: a 64 MiB chunk body and
// its 8-byte prefix.
constexpr size_t LargestRequestBytes = (64u << 20) + 8;
// Bytes one connection reads ahead of what the main thread has handled,
// unless the request at the front needs more to be whole (then as much as
// completes it, up to LargestRequestBytes): a peer that sends faster waits
// in TCP flow control.
constexpr size_t ReadAheadBytes = 256u << 10;
// Bytes all connections of the server together may hold received and not
// yet handled, beyond which they stop reading; LargestRequestBytes more are
// kept for the connection that has waited longest with an incomplete
// request, so that one can always complete it and no arrangement of peers
// leaves every connection waiting (see docs/limits.md).
constexpr size_t MaxServerReceivedBytes = 32u << 20;
// Bytes each connection may hold received and not yet handled whatever the
// others hold, outside MaxServerReceivedBytes: small requests (a status
// question on another port) are read even while large ones fill the bound.
constexpr size_t GuaranteedReceiveBytes = 16u << 10;
// Bytes of messages one connection may hold queued or in sending; a peer that
// does not read its replies is disconnected once they would pass this. It
// holds the largest reply whole: a 64 MiB chunk body and its 8-byte prefix.
constexpr size_t MaxQueuedSendBytes = (64u << 20) + 8;
// Bytes of messages all connections of the server together may hold queued,
// each message counted once however many connections queue it, and each
// queued one counted QueuedMessageCostBytes more; a connection whose message
// would pass this is disconnected.
constexpr size_t MaxServerQueuedSendBytes = 256u << 20;
// What holding a message in a send queue costs beyond its bytes: its shared
// header and the allocation of its bytes, the queue's entry and the bound's
// own record of it. Without it, a quarter of a million small replies would
// cost twice what the bound counts.
constexpr size_t QueuedMessageCostBytes = 192;
// Connections all listeners of the server together hold at once, unless
// SetMaxServerConnections says otherwise; a connection past it is accepted
// and closed at once. Each costs two threads.
constexpr size_t DefaultMaxServerConnections = 1024;
// How long an accept thread waits before it accepts again when the process
// or the system had no descriptor (or memory) for a connection; the
// connection waits in the listen queue meanwhile.
constexpr uint32_t AcceptRetryWaitMs = 100;
// Result of a listener whose accept thread could not be created.
constexpr int32_t ErrorMaxThreadsReached = 164;

class TDServerSock;
class TDSSServerClient;

// The bound on queued messages shared by every connection of the process.
TSendBudget& ServerSendBudget();
// The bound on received, unhandled bytes shared by every connection of the
// process.
transport::TReceivePool& ServerReceivePool();

// The bound on connections shared by every listener of the process; set
// before the listeners start. At least 1.
void SetMaxServerConnections(size_t maxConnections);
// A connection going gives back the slot its creator took.
void GiveBackConnectionSlot();

// Sender is the listening socket, Connection the connection concerned.
using TDSSEvent = std::function<void(TDServerSock& Sender, TDSSServerClient& Connection)>;

// One accepted connection: the transport's connection with its events
// delivered on the main thread and its cut-offs reported to the owner. The
// owner takes received bytes with TakeReceived and sends replies with Send,
// both on the main thread.
class TDSSServerClient : private transport::TConnectionEvents {
public:
  // Creates both threads, held back until Start. If either cannot be created
  // the connection is unusable (Created() false) and is to be dropped. The
  // creator took one of the server's connection slots for it, which the
  // destructor gives back.
  TDSSServerClient(TDServerSock& owner, TSocket socket);
  // Only once the receive thread has ended or the socket was shut down.
  // Waits for both threads while the main thread keeps serving hand-offs.
  virtual ~TDSSServerClient();
  TDSSServerClient(const TDSSServerClient&) = delete;
  TDSSServerClient& operator=(const TDSSServerClient&) = delete;

  // Calls FEvent with (owner, this); the handler's errors are swallowed.
  virtual void FireEvent();

  bool Created() const { return FCreated; }
  // Lets the receive thread, then the send thread, run.
  void Start() { FConnection.Start(); }
  // Sends one message, or what of it cannot go out at once through the send
  // thread, after every earlier one; an empty one is ignored. Never waits for
  // the network. A message that would pass MaxQueuedSendBytes, or
  // MaxServerQueuedSendBytes with what the server holds queued, is dropped
  // and the connection is cut off.
  void Send(std::string message) { FConnection.Send(std::move(message)); }
  // The same for a message other connections may queue too, without a copy.
  void Send(TSharedMessage message) { FConnection.Send(std::move(message)); }
  // Everything received and not yet taken (possibly nothing).
  std::string TakeReceived() { return FConnection.TakeReceived(); }
  // The owner handled handledBytes from the front of what it took, and the
  // request now at the front needs frontRequestBytes in all to be whole:
  // the connection reads again as room comes back (see ReadAheadBytes).
  void Handled(size_t handledBytes, size_t frontRequestBytes) {
    FConnection.Handled(handledBytes, frontRequestBytes);
  }

  // True once the receive thread has run its end sequence; never waits.
  bool HasEnded() const { return FConnection.HasEnded(); }
  // True once OnDisconnect has run for it; main thread. Its receive thread
  // is then about to end.
  bool EndDelivered() const { return FEndDelivered; }
  // Shuts the connection down in both directions while its socket is open.
  void Shutdown() { FConnection.Shutdown(); }
  // Disconnects a peer that passed a bound, reporting it to the owner the
  // first time only.
  void CutOff() { FConnection.CutOff(); }

private:
  friend class TDSSListenThread;

  void Received() override;
  void Ended() override;
  void PassedBound() override;
  void WaitForThread(TThread& thread) override;
  // Hands event to the main thread and waits until it has run there.
  void Deliver(const TDSSEvent& event);

  TDServerSock& FOwner;
  const TDSSEvent* FEvent = nullptr;
  bool FCreated = false;
  bool FEndDelivered = false;  // main thread only
  const TMainLoop::TRoutine FFire;
  // Last, so that its threads are gone before any member they use.
  transport::TConnection FConnection;
};

// The accept thread of one listening socket; its result code tells why it
// ended (ErrorNoNetOrBadPath, ErrorConnectionUnavail, ErrorNotReady,
// ErrorNotConnected).
class TDSSListenThread final : public TThread {
public:
  TDSSListenThread(TDServerSock& owner, uint32_t address, uint16_t port)
      : FAddress(address), FPort(port), FOwner(owner) {}
  ~TDSSListenThread() override { WaitFor(); }

  int32_t ResultCode() const { return FResult.load(std::memory_order_acquire); }
  void SetResultCode(int32_t code) { FResult.store(code, std::memory_order_release); }
  // The port the socket is bound to, once listening; 0 before.
  uint16_t BoundPort() const { return FBoundPort.load(std::memory_order_acquire); }
  // Shuts the listening socket down and closes it, unless that was done;
  // a blocked accept then fails and the thread ends.
  void CloseSocket() { FSocket.Close(); }

protected:
  void Execute() override;

private:
  void ServeConnection(TSocket accepted);
  // The one place a connection past the server's bound is turned away: it
  // was accepted, is closed at once, and counts as cut off.
  void RefuseOverConnectionBound(TSocket accepted);
  // A peer outside the allowed networks: closed before a byte is read,
  // reported to the owner and logged.
  void RefuseNotAllowed(TSocket accepted, uint32_t peer);

  TSocket FSocket;
  const uint32_t FAddress;
  const uint16_t FPort;
  TDServerSock& FOwner;
  std::atomic<int32_t> FResult{0};
  std::atomic<uint16_t> FBoundPort{0};
};

// The TCP listener of one port: accepts connections on its own thread, owns
// them, and reports their events on the main thread, the reporting thread
// waiting until the handler has returned. It moves bytes only.
class TDServerSock {
public:
  explicit TDServerSock(TMainLoop& mainLoop);
  // Main thread: stops the accept thread, then ends and frees every
  // connection; events still arriving meanwhile are delivered.
  virtual ~TDServerSock();
  TDServerSock(const TDServerSock&) = delete;
  TDServerSock& operator=(const TDServerSock&) = delete;

  // A copy of the live connections; valid until the next ReapConnections.
  virtual std::vector<TDSSServerClient*> GetConnections();
  // Starts the accept thread on FAddress and FPort; only while there is none.
  virtual void StartListening();
  // -1 while there is no accept thread or it still runs; otherwise its
  // result code (a negative one as 0), after freeing it.
  virtual int32_t ReapListener();
  // Frees the connections whose receive thread has ended or whose end was
  // told (waiting for its thread to end, serving hand-offs meanwhile); the
  // last of the list moves into each freed place.
  virtual void ReapConnections();

  uint16_t Port() const { return FPort; }
  void SetPort(uint16_t port) { FPort = port; }
  // The local IPv4 address (network byte order) the next accept thread
  // listens on; every local address unless set.
  uint32_t Address() const { return FAddress; }
  void SetAddress(uint32_t address) { FAddress = address; }
  // Whether an accept thread exists (running or ended, not yet reaped).
  bool HasListener() const { return FListener != nullptr; }
  // Whether the accept thread has ended and waits to be reaped.
  bool ListenerEnded() const { return FListener && FListener->HasEnded(); }
  // The port the current accept thread listens on, 0 when it does not listen;
  // tells the system's choice when FPort is 0.
  uint16_t ListeningPort() const { return FListener ? FListener->BoundPort() : 0; }
  TMainLoop& MainLoop() const { return FMainLoop; }

  TDSSEvent OnConnect;
  TDSSEvent OnRead;
  TDSSEvent OnDisconnect;
  // A connection is cut off for passing a bound, this layer's or one its
  // owner found (TDSSServerClient::CutOff), once however many it passed; or
  // one was turned away past the connection bound. Called at once on the
  // thread that found it (the main thread, a receive or the accept thread),
  // so it must be quick and safe on any thread; set before listening.
  std::function<void()> OnCutOff;
  // A connection from a peer outside the allowed networks was closed as it
  // was accepted; called on the accept thread, set before listening.
  std::function<void()> OnNotAllowed;

  // A connection is being cut off at a bound: tells OnCutOff.
  void ReportCutOff() const {
    if (OnCutOff) OnCutOff();
  }

private:
  friend class TDSSListenThread;

  // Accept thread: makes connection live.
  void AddConnection(std::unique_ptr<TDSSServerClient> connection);

  TMainLoop& FMainLoop;
  std::unique_ptr<TDSSListenThread> FListener;
  std::vector<std::unique_ptr<TDSSServerClient>> FConnections;  // guarded by FConnectionsLock
  std::mutex FConnectionsLock;
  uint32_t FAddress = AnyAddress();
  uint16_t FPort = 0;
};

}  // namespace zelnor
