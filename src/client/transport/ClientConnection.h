#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "client/transport/ReceiveTurns.h"
#include "platform/Socket.h"
#include "platform/SocketSender.h"
#include "platform/Thread.h"

namespace zelnor {

// What a client connection tells its owner. Received, Ended run on the
// receive thread; Ending on whichever thread saw the end first; PassedBound
// on whichever thread found the bound passed.
class TClientConnectionEvents {
public:
  // The receive thread appended a block to what TakeReceived hands over.
  virtual void Received() = 0;
  // The receive side has ended; once.
  virtual void Ending() = 0;
  // The end sequence has closed the socket; the last event.
  virtual void Ended() = 0;
  // The server passed a bound and is being cut off; once, before the
  // shut-down.
  virtual void PassedBound() = 0;

protected:
  ~TClientConnectionEvents() = default;
};

// A client's TCP connection: a send path on which each message goes out whole
// and in order (from the sending thread while it can go out at once,
// otherwise from a send thread), a bounded buffer of what was received and
// not yet taken, the end sequence that closes the socket once, and the
// receive side, which a call in progress holds to take its reply from the
// socket itself, and the receive thread holds between calls (TReceiveTurns).
class TClientConnection {
public:
  // maxReceivedBytes bounds what was received and not taken,
  // maxQueuedSendBytes what was given to send and not yet written; a server
  // that passes either is cut off.
  TClientConnection(TClientConnectionEvents& events, size_t maxReceivedBytes, size_t maxQueuedSendBytes);
  ~TClientConnection();
  TClientConnection(const TClientConnection&) = delete;
  TClientConnection& operator=(const TClientConnection&) = delete;

  // Takes a connected socket and starts both threads; once. False when
  // either could not be started: the socket is then closed and nothing runs.
  bool Open(TSocket socket);
  // Sends one message after every earlier one; never waits for the network.
  // An empty one is ignored; one that would pass the send bound cuts the
  // server off.
  void Send(std::string message);
  // Everything received and not yet taken (possibly nothing).
  std::string TakeReceived();
  // Shuts the connection down in both directions while its socket is open;
  // the receive thread then runs the end sequence, also between calls.
  void Shutdown();
  // Reports the server as cut off (the first time only) and shuts down.
  void CutOff();
  bool WasCutOff() const { return FCutOff.load(std::memory_order_acquire); }
  // Waits for both threads; only after a shut-down or the end, or it waits
  // for the server.
  void Join();

  // A call's hold on the receive side: waits for a call before it, then
  // takes in what came since the last call (a late reply, the end), so that
  // the call starts as if the receive thread had watched all along.
  void BeginCall();
  void EndCall();
  // Only between BeginCall and EndCall: waits at most timeoutMs for bytes or
  // the end of the connection and takes in what came; false when nothing
  // came in time.
  bool AwaitReceived(uint32_t timeoutMs);

private:
  class TBodyThread;

  void SendThreadBody();
  void ReceiveThreadBody();
  void ReceiveLoop();
  // One receive by whichever thread holds the receive side, into FBlock;
  // false at the end of the connection, also when the bytes would pass the
  // receive bound and the server was cut off.
  bool ReceiveOnce();
  // The calling thread's receive: ReceiveOnce, and at the end the receive
  // thread is sent to run the end sequence.
  bool ReceiveForCall();
  bool AppendReceived(const char* bytes, size_t length);
  // Ending, the first time only.
  void MarkEnding();
  void EndSequence();

  TClientConnectionEvents& FEvents;
  const size_t FMaxReceivedBytes;
  TSocket FSocket;
  TSocketSender FSender;
  TReceiveTurns FTurns;
  // Used by whichever thread holds the receive side.
  std::string FBlock;
  std::string FRecvBuffer;  // guarded by FRecvLock
  std::mutex FRecvLock;
  std::atomic<bool> FEnding{false};
  std::atomic<bool> FCutOff{false};
  // Last, so that the threads are gone before any member they use.
  std::unique_ptr<TBodyThread> FSendThread;
  std::unique_ptr<TBodyThread> FReceiveThread;
};

}  // namespace zelnor
