#include "server/transport/DServerSocks.h"

#include <utility>

void TDSSServerClientReadThread::Execute() {
  if (!FConnection.AwaitStart()) return;
  FConnection.ReceiveLoop();
  FConnection.EndSequence();
}

void TDSSServerClientWriteThread::Execute() {
  if (!FConnection.AwaitStart()) return;
  FConnection.FSender.RunSendThread();
}

TDSSServerClient::TDSSServerClient(TDServerSock& owner, TSocket socket)
    : FOwner(owner),
      FSocket(std::move(socket)),
      FFire([this] { FireEvent(); }),
      FReadThread(std::make_unique<TDSSServerClientReadThread>(*this)),
      FWriteThread(std::make_unique<TDSSServerClientWriteThread>(*this)) {
  // Both threads exist before the owner hears of the connection, so a
  // failure to create them (at the system's thread limit) drops this
  // connection quietly instead of leaving a half-served one.
  FCreated = FReadThread->Start() && FWriteThread->Start();
  if (!FCreated) {
    FDropped.store(true, std::memory_order_release);
    FStartGate.Release(2);
  }
}

TDSSServerClient::~TDSSServerClient() {
  FOwner.MainLoop().WaitForThread(*FReadThread);
  FOwner.MainLoop().WaitForThread(*FWriteThread);
  GiveBackConnectionSlot();
}

void TDSSServerClient::FireEvent() {
  if (FEvent == nullptr || !*FEvent) return;
  try {
    (*FEvent)(FOwner, *this);
  } catch (...) {
    // A handler's failure must not end the connection.
  }
}

void TDSSServerClient::Start() {
  FStartGate.Release(2);
}

TSendBudget& ServerSendBudget() {
  static TSendBudget budget(MaxServerQueuedSendBytes, QueuedMessageCostBytes);
  return budget;
}

void TDSSServerClient::Send(std::string message) {
  if (!FSender.Send(std::move(message))) CutOff();
}

void TDSSServerClient::Send(TSharedMessage message) {
  if (!FSender.Send(std::move(message))) CutOff();
}

std::string TDSSServerClient::TakeReceived() {
  std::lock_guard guard(FRecvLock);
  return std::exchange(FRecvBuffer, {});
}

bool TDSSServerClient::HasEnded() const {
  return FReadThread->HasEnded();
}

void TDSSServerClient::Shutdown() {
  FSocket.Shutdown();
}

bool TDSSServerClient::AwaitStart() {
  FStartGate.Wait(InfiniteWait);
  return !FDropped.load(std::memory_order_acquire);
}

void TDSSServerClient::ReceiveLoop() {
  std::string block(ReceiveBlockSize, '\0');
  for (;;) {
    int64_t received = FSocket.Recv(block.data(), block.size());
    if (received <= 0) return;
    if (!AppendReceived(block.data(), static_cast<size_t>(received))) {
      CutOff();
      return;
    }
    if (FOwner.OnRead) Deliver(FOwner.OnRead);
  }
}

bool TDSSServerClient::AppendReceived(const char* bytes, size_t length) {
  std::lock_guard guard(FRecvLock);
  if (length > MaxUnhandedReceiveBytes - FRecvBuffer.size()) return false;
  FRecvBuffer.append(bytes, length);
  return true;
}

void TDSSServerClient::CutOff() {
  if (!FCutOff.exchange(true, std::memory_order_relaxed)) FOwner.ReportCutOff();
  Shutdown();
}

void TDSSServerClient::EndSequence() {
  FSender.Stop();
  FSocket.Shutdown();
  FWriteThread->WaitFor();
  FSocket.Close();
  if (FOwner.OnDisconnect) Deliver(FOwner.OnDisconnect);
}

void TDSSServerClient::Deliver(const TDSSEvent& event) {
  FEvent = &event;
  FOwner.MainLoop().RunOnMainThread(FFire);
}
