#include "server/transport/DServerSocks.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/Clock.h"
#include "server/transport/ConnectionRules.h"
#include "server/transport/FreedMemory.h"

namespace zelnor {

namespace {

std::atomic<size_t> ConnectionsHeld{0};
std::atomic<size_t> ConnectionLimit{DefaultMaxServerConnections};

// Takes one of the server's connection slots; false when all are taken.
bool TakeConnectionSlot() {
  if (ConnectionsHeld.fetch_add(1, std::memory_order_acq_rel) < ConnectionLimit.load(std::memory_order_relaxed))
    return true;
  ConnectionsHeld.fetch_sub(1, std::memory_order_acq_rel);
  return false;
}

}  // namespace

void SetMaxServerConnections(size_t maxConnections) {
  ConnectionLimit.store(std::max<size_t>(maxConnections, 1), std::memory_order_relaxed);
}

void GiveBackConnectionSlot() {
  ConnectionsHeld.fetch_sub(1, std::memory_order_acq_rel);
}

void TDSSListenThread::Execute() {
  // The longest queue the system allows: while this thread waits for the
  // main thread to take a connection, a burst of others waits in the queue
  // instead of repeating its handshake for seconds.
  int32_t listening = FSocket.Listen(FAddress, FPort, MaxListenBacklog);
  if (listening != ErrorSuccess) {
    SetResultCode(listening);
    return;
  }
  FBoundPort.store(FSocket.LocalPort(), std::memory_order_release);
  for (;;) {
    TSocket accepted;
    switch (FSocket.AcceptConnection(accepted)) {
      case TSocket::TAcceptResult::Accepted:
        ServeConnection(std::move(accepted));
        break;
      case TSocket::TAcceptResult::ShortOfResources:
        // Out of descriptors: some will be given back as connections end,
        // and the listener must still be there then. Closing the socket
        // meanwhile ends the thread at the next accept.
        SleepMs(AcceptRetryWaitMs);
        break;
      case TSocket::TAcceptResult::PeerFailed:
        // That one connection is gone; the next one is accepted as usual.
        break;
      case TSocket::TAcceptResult::Failed:
        // Closing is idempotent: when the owner closed the socket first,
        // this does nothing.
        FSocket.Close();
        SetResultCode(ErrorNotConnected);
        return;
    }
  }
}

void TDSSListenThread::ServeConnection(TSocket accepted) {
  const uint32_t peer = accepted.PeerAddress();
  if (!ConnectionAllowed(peer)) {
    RefuseNotAllowed(std::move(accepted), peer);
    return;
  }
  if (!TakeConnectionSlot()) {
    RefuseOverConnectionBound(std::move(accepted));
    return;
  }
  // Small messages must leave at once: a reply-less message followed by a
  // request would otherwise wait for the peer's delayed acknowledgement.
  accepted.SetNoDelay();
  // A peer that lost power or its cable sends nothing more, not even a FIN:
  // without asking, its connection would hold a slot and two threads for ever.
  accepted.SetKeepAlive(ConnectionKeepAlive());
  auto connection = std::make_unique<TDSSServerClient>(FOwner, std::move(accepted));
  if (!connection->Created()) return;
  if (FOwner.OnConnect) connection->Deliver(FOwner.OnConnect);
  connection->Start();
  FOwner.AddConnection(std::move(connection));
}

void TDSSListenThread::RefuseOverConnectionBound(TSocket accepted) {
  accepted.Close();
  FOwner.ReportCutOff();
}

void TDSSListenThread::RefuseNotAllowed(TSocket accepted, uint32_t peer) {
  accepted.Close();
  if (FOwner.OnNotAllowed) FOwner.OnNotAllowed();
  LogRefusal(peer);
}

TDServerSock::TDServerSock(TMainLoop& mainLoop) : FMainLoop(mainLoop) {}

TDServerSock::~TDServerSock() {
  if (FListener) {
    FListener->CloseSocket();
    // An OnConnect in progress must complete for the accept thread to end.
    FMainLoop.WaitForThread(*FListener);
    FListener.reset();
  }
  std::vector<std::unique_ptr<TDSSServerClient>> connections;
  {
    std::lock_guard guard(FConnectionsLock);
    for (auto& connection : FConnections) connection->Shutdown();
  }
  YieldThread();
  {
    std::lock_guard guard(FConnectionsLock);
    connections.swap(FConnections);
  }
  // Freed outside the lock: their last events still run on this thread and
  // their handlers may look at the connection list.
  for (auto& connection : connections) connection.reset();
}

std::vector<TDSSServerClient*> TDServerSock::GetConnections() {
  std::lock_guard guard(FConnectionsLock);
  std::vector<TDSSServerClient*> connections;
  connections.reserve(FConnections.size());
  for (auto& connection : FConnections) connections.push_back(connection.get());
  return connections;
}

void TDServerSock::StartListening() {
  if (FListener) return;
  FListener = std::make_unique<TDSSListenThread>(*this, FAddress, FPort);
  if (!FListener->Start()) FListener->SetResultCode(ErrorMaxThreadsReached);
}

int32_t TDServerSock::ReapListener() {
  if (!FListener) return -1;
  if (FListener->Started() && !FListener->HasEnded()) return -1;
  int32_t code = FListener->ResultCode();
  FMainLoop.WaitForThread(*FListener);
  FListener.reset();
  return code < 0 ? 0 : code;
}

void TDServerSock::ReapConnections() {
  std::vector<std::unique_ptr<TDSSServerClient>> ended;
  {
    std::lock_guard guard(FConnectionsLock);
    for (size_t index = FConnections.size(); index-- > 0;) {
      // A connection whose end was told has only the rest of that hand-off
      // left to run, which freeing it waits out.
      if (!FConnections[index]->HasEnded() && !FConnections[index]->EndDelivered()) continue;
      ended.push_back(std::move(FConnections[index]));
      if (index + 1 != FConnections.size()) FConnections[index] = std::move(FConnections.back());
      FConnections.pop_back();
    }
  }
  if (ended.empty()) return;
  ended.clear();
  ReturnFreedMemory();
}

void TDServerSock::AddConnection(std::unique_ptr<TDSSServerClient> connection) {
  std::lock_guard guard(FConnectionsLock);
  FConnections.push_back(std::move(connection));
}

}  // namespace zelnor
