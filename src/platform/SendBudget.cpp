#include "platform/SendBudget.h"

bool TSendBudget::Enter(const TSharedMessage& message) {
  std::lock_guard guard(FLock);
  size_t& holders = FHolders[message.get()];
  if (holders == 0) {
    if (message->size() > FMaxBytes - FBytes) {
      FHolders.erase(message.get());
      return false;
    }
    FBytes += message->size();
  }
  ++holders;
  return true;
}

void TSendBudget::Leave(const TSharedMessage& message) {
  std::lock_guard guard(FLock);
  auto found = FHolders.find(message.get());
  if (found == FHolders.end()) return;
  if (--found->second > 0) return;
  FBytes -= message->size();
  FHolders.erase(found);
}

size_t TSendBudget::Bytes() const {
  std::lock_guard guard(FLock);
  return FBytes;
}
