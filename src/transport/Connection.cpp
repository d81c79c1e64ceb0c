#include "transport/Connection.h"

#include <algorithm>
#include <utility>

namespace zelnor::transport {

// A thread of the connection: held back until Start, then runs its body
// unless the connection was dropped meanwhile.
class TConnection::TConnectionThread final : public TThread {
public:
  TConnectionThread(TConnection& connection, void (TConnection::*body)()) : FConnection(connection), FBody(body) {}
  ~TConnectionThread() override { WaitFor(); }

protected:
  void Execute() override {
    if (FConnection.AwaitStart()) (FConnection.*FBody)();
  }

private:
  TConnection& FConnection;
  void (TConnection::*const FBody)();
};

TConnection::TConnection(TConnectionEvents& events, TConnectionBounds bounds)
    : FEvents(events),
      FMaxReceivedBytes(bounds.MaxReceivedBytes),
      FSender(FSocket, bounds.MaxQueuedSendBytes, bounds.SharedBudget) {
  if (bounds.ReceivePool != nullptr) FReceiveAccount = std::make_unique<TReceivePool::TAccount>(*bounds.ReceivePool);
}

TConnection::~TConnection() {
  // The threads' own destructors wait for them, plainly.
  if (!FGateOpened) Drop();
}

bool TConnection::Open(TSocket socket) {
  FSocket = std::move(socket);
  FReceiveThread = std::make_unique<TConnectionThread>(*this, &TConnection::ReceiveThreadBody);
  FSendThread = std::make_unique<TConnectionThread>(*this, &TConnection::SendThreadBody);
  // Both threads exist before the connection counts as open, so a failure
  // to create one (at the system's thread limit) leaves no half-served
  // connection behind.
  if (FReceiveThread->Start() && FSendThread->Start()) return true;
  Drop();
  FSocket.Close();
  return false;
}

void TConnection::Start() {
  FGateOpened = true;
  FStartGate.Release(2);
}

void TConnection::Send(TSharedMessage message) {
  if (!FSender.Send(std::move(message))) CutOff();
  if (FSender.Failed()) StopReceiving();
}

void TConnection::Send(std::string message) {
  if (!FSender.Send(std::move(message))) CutOff();
  if (FSender.Failed()) StopReceiving();
}

std::string TConnection::TakeReceived() {
  std::lock_guard guard(FRecvLock);
  return std::exchange(FRecvBuffer, {});
}

void TConnection::Handled(size_t handledBytes, size_t frontRequestBytes) {
  if (FReceiveAccount) FReceiveAccount->Pool().Handled(*FReceiveAccount, handledBytes, frontRequestBytes);
}

void TConnection::Shutdown() {
  FSocket.Shutdown();
  StopReceiving();
}

void TConnection::StopReceiving() {
  if (FReceiveAccount) FReceiveAccount->Pool().Close(*FReceiveAccount);
}

void TConnection::CutOff() {
  // Replies may still fail to fit until the end sequence: the peer is
  // reported once.
  if (!FCutOff.exchange(true, std::memory_order_acq_rel)) FEvents.PassedBound();
  Shutdown();
}

bool TConnection::HasEnded() const {
  return FReceiveThread && FReceiveThread->HasEnded();
}

void TConnection::Join() {
  if (!FReceiveThread) return;
  if (!FGateOpened) Drop();
  FEvents.WaitForThread(*FReceiveThread);
  FEvents.WaitForThread(*FSendThread);
}

bool TConnection::AwaitStart() {
  FStartGate.Wait(InfiniteWait);
  return !FDropped.load(std::memory_order_acquire);
}

void TConnection::ReceiveThreadBody() {
  ReceiveLoop();
  EndSequence();
}

void TConnection::SendThreadBody() {
  FSender.RunSendThread();
  // A failed send shut the socket down; a receive thread waiting for room
  // must not wait on, nor the owner handle what it holds for a peer that
  // is gone.
  StopReceiving();
}

void TConnection::ReceiveLoop() {
  std::string block(ReceiveBlockSize, '\0');
  for (;;) {
    const size_t room = AwaitRoom();
    if (room == 0) return;
    const int64_t received = FSocket.Recv(block.data(), room);
    if (FReceiveAccount)
      FReceiveAccount->Pool().Received(*FReceiveAccount, room, static_cast<size_t>(std::max<int64_t>(received, 0)));
    if (received <= 0) return;
    if (!AppendReceived(block.data(), static_cast<size_t>(received))) {
      CutOff();
      return;
    }
    FEvents.Received();
  }
}

size_t TConnection::AwaitRoom() {
  if (!FReceiveAccount) return ReceiveBlockSize;
  TReceivePool& pool = FReceiveAccount->Pool();
  if (const size_t room = pool.TakeFloorRoom(*FReceiveAccount, ReceiveBlockSize); room > 0) return room;
  // Room beyond the floor is taken only once bytes are there: an idle peer
  // holds none of the others'.
  if (FSocket.AwaitBytes() <= 0) return 0;
  return pool.TakeRoom(*FReceiveAccount, ReceiveBlockSize);
}

bool TConnection::AppendReceived(const char* bytes, size_t length) {
  std::lock_guard guard(FRecvLock);
  if (length > FMaxReceivedBytes - FRecvBuffer.size()) return false;
  FRecvBuffer.append(bytes, length);
  return true;
}

void TConnection::EndSequence() {
  StopReceiving();
  FEvents.Ending();
  FSender.Stop();
  FSocket.Shutdown();
  FSendThread->WaitFor();
  FSocket.Close();
  FEvents.Ended();
}

void TConnection::Drop() {
  FDropped.store(true, std::memory_order_release);
  FGateOpened = true;
  FStartGate.Release(2);
}

}  // namespace zelnor::transport
