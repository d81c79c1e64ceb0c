#include "platform/SocketSender.h"

#include <utility>

namespace zelnor {

TSocketSender::TSocketSender(TSocket& socket, size_t maxPendingBytes, TSendBudget* budget)
    : FSocket(socket), FMaxPendingBytes(maxPendingBytes), FBudget(budget) {}

TSocketSender::~TSocketSender() {
  for (const TQueued& entry : FQueue) Release(entry);
}

bool TSocketSender::Send(std::string message) {
  if (message.empty()) return true;
  return Send(std::make_shared<const std::string>(std::move(message)));
}

bool TSocketSender::Send(TSharedMessage message) {
  // Replies to a peer that is gone cost nothing.
  if (!message || message->empty() || Failed()) return true;
  const size_t size = message->size();
  std::unique_lock lock(FLock);
  if (size > FMaxPendingBytes - FPendingBytes) return false;
  if (FWriting) return Enqueue(TQueued{std::move(message), 0}, false);
  FPendingBytes += size;
  FWriting = true;
  lock.unlock();
  const int64_t sent = FSocket.SendNow(message->data(), size);
  if (sent < 0) {
    // As the send thread does on a failed send: the connection is over, and
    // the right to write stays taken so that nothing later goes out.
    FFailed.store(true, std::memory_order_release);
    FSocket.Shutdown();
    lock.lock();
    FPendingBytes -= size;
    return true;
  }
  lock.lock();
  FPendingBytes -= size;
  if (static_cast<size_t>(sent) < size && !Enqueue(TQueued{std::move(message), static_cast<size_t>(sent)}, true)) {
    // Part of the message is out and the rest may not wait: the stream is
    // broken, and the right to write stays taken.
    FSocket.Shutdown();
    return false;
  }
  if (FQueue.empty())
    FWriting = false;
  else
    HandOver(lock);
  return true;
}

bool TSocketSender::Enqueue(TQueued entry, bool atFront) {
  if (FBudget != nullptr && !FBudget->Enter(entry.Message)) return false;
  FPendingBytes += entry.Left();
  if (atFront)
    FQueue.push_front(std::move(entry));
  else
    FQueue.push_back(std::move(entry));
  return true;
}

void TSocketSender::Release(const TQueued& entry) {
  if (FBudget != nullptr) FBudget->Leave(entry.Message);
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
  // What can no longer go out is freed here rather than by whoever frees
  // the sender: a peer cut off at the bound leaves a million small replies,
  // which the main thread must not spend its turns on.
  std::deque<TQueued> unsent;
  unsent.swap(FQueue);
  for (const TQueued& entry : unsent) {
    FPendingBytes -= entry.Left();
    Release(entry);
  }
  lock.unlock();
  FSocket.Shutdown();
}

bool TSocketSender::WriteQueue(std::unique_lock<std::mutex>& lock) {
  while (!FQueue.empty()) {
    TQueued entry = std::move(FQueue.front());
    FQueue.pop_front();
    lock.unlock();
    const size_t sent = FSocket.SendAll(entry.Message->data() + entry.Offset, entry.Left());
    lock.lock();
    FPendingBytes -= entry.Left();
    Release(entry);
    if (sent < entry.Left()) {
      FFailed.store(true, std::memory_order_release);
      return false;
    }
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

}  // namespace zelnor
