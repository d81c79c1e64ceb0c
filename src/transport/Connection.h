#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "platform/SendBudget.h"
#include "platform/Semaphore.h"
#include "platform/Socket.h"
#include "platform/SocketSender.h"
#include "platform/Thread.h"
#include "transport/ReceivePool.h"

namespace zelnor::transport {

// One receive call asks for at most this many bytes.
constexpr size_t ReceiveBlockSize = 65536;

// What one connection may hold; the side that owns it chooses them.
struct TConnectionBounds {
  // Bytes received and not yet taken; a peer that sends more is cut off.
  size_t MaxReceivedBytes = 0;
  // When given, what the connection received and its owner has not handled
  // (Handled) is bounded by not reading: the peer waits instead. It must
  // outlive the connection.
  TReceivePool* ReceivePool = nullptr;
  // Bytes of messages queued or being sent; a message that would pass it is
  // dropped and the peer cut off.
  size_t MaxQueuedSendBytes = 0;
  // When given, also bounds what this connection queues together with every
  // other connection sharing it; it must outlive the connection.
  TSendBudget* SharedBudget = nullptr;
};

// What a connection tells the side that owns it. Received, Ending and Ended
// run on the receive thread, PassedBound on whichever thread found the bound
// passed; WaitForThread on the thread that destroys the connection.
class TConnectionEvents {
public:
  // A block of bytes was appended to what TakeReceived hands over.
  virtual void Received() = 0;
  // The receive side has ended and the end sequence begins.
  virtual void Ending() {}
  // The end sequence has closed the socket; the last event.
  virtual void Ended() = 0;
  // The peer passed a bound and is being cut off; once per connection,
  // before the shut-down.
  virtual void PassedBound() = 0;
  // Returns once thread has ended; a side whose events wait on its own
  // thread keeps serving them here.
  virtual void WaitForThread(TThread& thread) { thread.WaitFor(); }

protected:
  ~TConnectionEvents() = default;
};

// One TCP connection of either side: a receive thread that appends what the
// peer sends to a bounded buffer and reports each arrival, a send path on
// which each message goes out whole and in order (from the sending thread
// while it can go out at once, otherwise from a send thread), the end
// sequence that closes the socket once, and the one place where passing a
// bound cuts the peer off.
class TConnection {
public:
  TConnection(TConnectionEvents& events, TConnectionBounds bounds);
  // Waits for the threads without the events' WaitForThread: the owner calls
  // Join first where that matters.
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // Takes a connected socket and creates both threads, held back until
  // Start; once per connection. False when either could not be created: the
  // socket is then closed and nothing runs.
  bool Open(TSocket socket);
  // Lets the receive thread, then the send thread, run.
  void Start();
  // Sends one message after every earlier one; never waits for the network.
  // An empty one is ignored. One that would pass a bound is dropped and the
  // peer cut off.
  void Send(TSharedMessage message);
  void Send(std::string message);
  // Everything received and not yet taken (possibly nothing).
  std::string TakeReceived();
  // With a receive pool: the owner handled handledBytes from the front of
  // what it took, and the request now at the front needs frontRequestBytes
  // in all to be whole; reading resumes as room comes back. Any thread.
  void Handled(size_t handledBytes, size_t frontRequestBytes);
  // Shuts the connection down in both directions while its socket is open;
  // the receive thread then runs the end sequence, also when it waited for
  // room.
  void Shutdown();
  // Reports the peer as cut off (the first time only) and shuts down.
  void CutOff();
  // True once the receive thread has run the end sequence; never waits.
  bool HasEnded() const;
  bool WasCutOff() const { return FCutOff.load(std::memory_order_acquire); }
  // Waits for both threads; a connection opened and never started is dropped
  // first. Only once the receive thread has ended or the connection was shut
  // down, or it would wait for the peer.
  void Join();

private:
  class TConnectionThread;

  // A thread's first step: false when the connection is dropped unstarted.
  bool AwaitStart();
  void ReceiveThreadBody();
  void SendThreadBody();
  void ReceiveLoop();
  // How many bytes the next receive may take: waits for the peer's bytes
  // and for room in the receive pool; 0 when the connection ends.
  size_t AwaitRoom();
  // False when the block would pass MaxReceivedBytes.
  bool AppendReceived(const char* bytes, size_t length);
  void EndSequence();
  void Drop();
  // A receive thread waiting for room in the receive pool ends instead; the
  // connection's room goes back. Later calls do nothing.
  void StopReceiving();

  TConnectionEvents& FEvents;
  const size_t FMaxReceivedBytes;
  TSocket FSocket;
  std::string FRecvBuffer;  // guarded by FRecvLock
  std::mutex FRecvLock;
  TSocketSender FSender;
  // Its share of the receive pool; none without one.
  std::unique_ptr<TReceivePool::TAccount> FReceiveAccount;
  TSemaphore FStartGate{0, 2};
  bool FGateOpened = false;
  std::atomic<bool> FDropped{false};
  std::atomic<bool> FCutOff{false};
  // Last, so that the threads are gone before any member they use.
  std::unique_ptr<TConnectionThread> FReceiveThread;
  std::unique_ptr<TConnectionThread> FSendThread;
};

}  // namespace zelnor::transport
