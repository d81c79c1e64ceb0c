#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

// Message bytes, never changed once made, that several send queues may hold
// at once: a reply queued for K connections costs one copy.
using TSharedMessage = std::shared_ptr<const std::string>;

// One bound on the bytes that a group of send queues hold, each message
// counted once however many queues hold it. Any thread.
class TSendBudget {
public:
  explicit TSendBudget(size_t maxBytes) : FMaxBytes(maxBytes) {}
  TSendBudget(const TSendBudget&) = delete;
  TSendBudget& operator=(const TSendBudget&) = delete;

  // One more queue holds message; false, and nothing counted, when a message
  // no queue held yet would pass the bound.
  bool Enter(const TSharedMessage& message);
  // One queue of those that entered message let it go.
  void Leave(const TSharedMessage& message);
  // Bytes of the messages some queue holds.
  size_t Bytes() const;

private:
  const size_t FMaxBytes;
  mutable std::mutex FLock;
  std::unordered_map<const std::string*, size_t> FHolders;  // guarded by FLock
  size_t FBytes = 0;                                        // guarded by FLock
};
