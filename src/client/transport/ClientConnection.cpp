/*
 * Runs one client connection on two threads: a send thread that runs FSender, and a receive thread
 * that reads until the connection fails and then ends it. The receive thread reads only when
 * FTurns.BeginReading accepts its ticket. Calls bracketed by BeginCall and EndCall read for
 * themselves through ReceiveForCall. Received bytes gather in FRecvBuffer under FRecvLock, up to
 * FMaxReceivedBytes, and TakeReceived drains them.
 */
#include "client/transport/ClientConnection.h"

#include <utility>

namespace zelnor {

namespace {

// One receive asks for at most this many bytes.
constexpr size_t ReceiveBlockSize = 65536;

}  // namespace

// Runs one member function of the connection on its own thread. The destructor waits for it, so
// resetting the pointer joins the thread.
class TClientConnection::TBodyThread final : public TThread {
public:
  TBodyThread(TClientConnection& connection, void (TClientConnection::*body)())
      : FConnection(connection), FBody(body) {}
  ~TBodyThread() override { WaitFor(); }

protected:
  void Execute() override { (FConnection.*FBody)(); }

private:
  TClientConnection& FConnection;
  void (TClientConnection::*const FBody)();
};

TClientConnection::TClientConnection(TClientConnectionEvents& events, size_t maxReceivedBytes,
                                     size_t maxQueuedSendBytes)
    : FEvents(events), FMaxReceivedBytes(maxReceivedBytes), FSender(FSocket, maxQueuedSendBytes) {}

TClientConnection::~TClientConnection() = default;

bool TClientConnection::Open(TSocket socket) {
  FSocket = std::move(socket);
  FBlock.assign(ReceiveBlockSize, '\0');
  FSendThread = std::make_unique<TBodyThread>(*this, &TClientConnection::SendThreadBody);
  FReceiveThread = std::make_unique<TBodyThread>(*this, &TClientConnection::ReceiveThreadBody);
  // EndSequence on the receive thread normally stops the sender and closes the socket. When that
  // thread cannot start, Open does this itself, first stopping and waiting for a send thread that
  // did start.
  if (FSendThread->Start()) {
    if (FReceiveThread->Start()) return true;
    FSender.Stop();
    FSendThread->WaitFor();
  }
  FTurns.Stop();
  FSocket.Close();
  return false;
}

void TClientConnection::Send(std::string message) {
  if (!FSender.Send(std::move(message))) {
    CutOff();
    return;
  }
  // A failed send shut the socket down: the receive thread ends the
  // connection now, not once calls have left it the socket.
  if (FSender.Failed()) FTurns.Stop();
}

std::string TClientConnection::TakeReceived() {
  std::lock_guard guard(FRecvLock);
  return std::exchange(FRecvBuffer, {});
}

void TClientConnection::Shutdown() {
  FSocket.Shutdown();
  FTurns.Stop();
}

void TClientConnection::CutOff() {
  // The exchange lets only the first cut-off, from whichever thread, report PassedBound.
  if (!FCutOff.exchange(true, std::memory_order_acq_rel)) FEvents.PassedBound();
  Shutdown();
}

void TClientConnection::Join() {
  if (FReceiveThread) FReceiveThread->WaitFor();
  if (FSendThread) FSendThread->WaitFor();
}

void TClientConnection::BeginCall() {
  FTurns.BeginCall();
  // Bytes that arrived before the call took its turn are read now with a zero wait. A failed read
  // ends the draining and marks the connection ending.
  while (FSocket.AwaitBytesFor(0))
    if (!ReceiveForCall()) return;
}

void TClientConnection::EndCall() {
  FTurns.EndCall();
}

bool TClientConnection::AwaitReceived(uint32_t timeoutMs) {
  if (!FSocket.AwaitBytesFor(timeoutMs)) return false;
  ReceiveForCall();
  return true;
}

void TClientConnection::SendThreadBody() {
  FSender.RunSendThread();
}

void TClientConnection::ReceiveThreadBody() {
  ReceiveLoop();
  EndSequence();
}

void TClientConnection::ReceiveLoop() {
  for (;;) {
    uint64_t ticket = 0;
    if (!FTurns.AwaitWatch(ticket)) return;
    // Watching takes nothing: a call that takes the socket meanwhile finds
    // every byte still there.
    const bool ready = FSocket.AwaitBytes() > 0;
    if (!FTurns.BeginReading(ticket)) continue;
    const bool received = ready && ReceiveOnce();
    FTurns.DoneReading();
    // End of stream, a socket error or a passed bound ends the loop, and EndSequence follows.
    if (!received) return;
    FEvents.Received();
  }
}

bool TClientConnection::ReceiveOnce() {
  const int64_t received = FSocket.Recv(FBlock.data(), FBlock.size());
  if (received <= 0) return false;
  if (AppendReceived(FBlock.data(), static_cast<size_t>(received))) return true;
  CutOff();
  return false;
}

bool TClientConnection::ReceiveForCall() {
  if (ReceiveOnce()) return true;
  MarkEnding();
  FTurns.Stop();
  return false;
}

bool TClientConnection::AppendReceived(const char* bytes, size_t length) {
  std::lock_guard guard(FRecvLock);
  // The subtraction cannot overflow, and it keeps the buffer from exceeding FMaxReceivedBytes.
  // Example: with a bound of 100 and 90 held, 20 bytes are refused.
  if (length > FMaxReceivedBytes - FRecvBuffer.size()) return false;
  FRecvBuffer.append(bytes, length);
  return true;
}

void TClientConnection::MarkEnding() {
  if (!FEnding.exchange(true, std::memory_order_acq_rel)) FEvents.Ending();
}

void TClientConnection::EndSequence() {
  FTurns.Stop();
  MarkEnding();
  FSender.Stop();
  // The socket is shut down before waiting for the send thread and closed only after it ends, so
  // no thread is left using a closed socket. Ended is reported last.
  FSocket.Shutdown();
  FSendThread->WaitFor();
  FSocket.Close();
  FEvents.Ended();
}

}  // namespace zelnor
