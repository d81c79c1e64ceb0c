/*
 * Charges a message's bytes once however many queues hold it, keyed by its address with a holder
 * count, plus FEntryCostBytes for every Enter; Leave undoes one holding and drops the bytes with
 * the last.
 */
#include "platform/SendBudget.h"

namespace zelnor {

bool TSendBudget::Enter(const TSharedMessage& message) {
  std::lock_guard guard(FLock);
  auto [found, first] = FHolders.try_emplace(message.get(), 0);
  const size_t cost = FEntryCostBytes + (first ? message->size() : 0);
  // Comparing with the room left avoids overflow in FBytes + cost, and since FBytes never passes
  // FMaxBytes the subtraction cannot wrap.
  if (cost > FMaxBytes - FBytes) {
    if (first) FHolders.erase(found);
    return false;
  }
  FBytes += cost;
  ++found->second;
  return true;
}

void TSendBudget::Leave(const TSharedMessage& message) {
  std::lock_guard guard(FLock);
  auto found = FHolders.find(message.get());
  if (found == FHolders.end()) return;
  FBytes -= FEntryCostBytes;
  if (--found->second > 0) return;
  FBytes -= message->size();
  FHolders.erase(found);
}

size_t TSendBudget::Bytes() const {
  std::lock_guard guard(FLock);
  return FBytes;
}

}  // namespace zelnor
