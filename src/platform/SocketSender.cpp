#include "platform/SocketSender.h"

#include <utility>

TSocketSender::TSocketSender(TSocket& socket, size_t maxPendingBytes)
    : FSocket(socket), FMaxPendingBytes(maxPendingBytes) {}

bool TSocketSender::Send(std::string message) {
  if (message.empty()) return true;
  std::unique_lock lock(FLock);
  if (message.size() > FMaxPendingBytes - FPendingBytes) return false;
  FPendingBytes += message.size();
  if (FWriting) {
    FQueue.push_back(std::move(message));
    return true;
  }
  FWriting = true;
  lock.unlock();
  const int64_t sent = FSocket.SendNow(message.data(), message.size());
  if (sent < 0) {
    // As the send thread does on a failed send: the connection is over, and
    // the right to write stays taken so that nothing later goes out.
    FSocket.Shutdown();
    lock.lock();
    FPendingBytes -= message.size();
    return true;
  }
  lock.lock();
  FPendingBytes -= static_cast<size_t>(sent);
  if (static_cast<size_t>(sent) < message.size()) {
    message.erase(0, static_cast<size_t>(sent));
    FQueue.push_front(std::move(message));
  }
  if (FQueue.empty())
    FWriting = false;
  else
    HandOver(lock);
  return true;
}

void TSocketSender::HandOver(std::unique_lock<std::mutex>& lock) {
  FThreadsTurn = true;
  lock.unlock();
  FTurnChanged.notify_one();
}

void TSocketSender::RunSendThread() {
  std::unique_lock lock(FLock);
  for (;;) {
    FTurnChanged.wait(lock, [this] { return FThreadsTurn || FStopping; });
    if (FStopping || !WriteQueue(lock)) break;
    FThreadsTurn = false;
    FWriting = false;
  }
  lock.unlock();
  FSocket.Shutdown();
}

bool TSocketSender::WriteQueue(std::unique_lock<std::mutex>& lock) {
  while (!FQueue.empty()) {
    std::string message = std::move(FQueue.front());
    FQueue.pop_front();
    lock.unlock();
    const size_t sent = FSocket.SendAll(message.data(), message.size());
    lock.lock();
    FPendingBytes -= message.size();
    if (sent < message.size()) return false;
  }
  return true;
}

void TSocketSender::Stop() {
  {
    std::lock_guard guard(FLock);
    FStopping = true;
  }
  FTurnChanged.notify_one();
}
