#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zelnor {

// Message bytes, never changed once made, that several send queues may hold
// at once: a reply queued for K connections costs one copy.
using TSharedMessage = std::shared_ptr<const std::string>;

// One bound on the bytes that a group of send queues hold, each message
// counted once however many queues hold it, and each holding counted
// entryCostBytes more: what a queued message costs beyond its bytes (its
// header, its allocations, the queue's entry), so that the bound holds for
// many small messages too. Any thread.
class TSendBudget {
public:
  explicit TSendBudget(size_t maxBytes, size_t entryCostBytes = 0)
      : FMaxBytes(maxBytes), FEntryCostBytes(entryCostBytes) {}
  TSendBudget(const TSendBudget&) = delete;
  TSendBudget& operator=(const TSendBudget&) = delete;

  // One more queue holds message; false, and nothing counted, when that
  // would pass the bound.
  bool Enter(const TSharedMessage& message);
  // One queue of those that entered message let it go.
  void Leave(const TSharedMessage& message);
  // Bytes of the messages some queue holds, with the cost of each holding.
  size_t Bytes() const;

private:
  const size_t FMaxBytes;
  const size_t FEntryCostBytes;
  mutable std::mutex FLock;
  std::unordered_map<const std::string*, size_t> FHolders;  // guarded by FLock
  size_t FBytes = 0;                                        // guarded by FLock
};

}  // namespace zelnor
