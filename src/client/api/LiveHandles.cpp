#include "client/api/LiveHandles.h"

#include <mutex>

#include "KavZelnor.h"
#include "client/common/HandleTable.h"

namespace zelnor {

namespace {

// Made on first use and never destroyed, so usable from the first call to
// the last, also from an application's exit-time code, and nothing runs when
// the library unloads.
std::mutex& LiveLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Under LiveLock().
THandleTable<TVClientSock>& LiveTable() {
  static auto* table = new THandleTable<TVClientSock>;
  return *table;
}

uintptr_t ValueOf(const void* value) {
  return reinterpret_cast<uintptr_t>(value);
}

}  // namespace

const void* AddLiveHandle(TVClientSock& handle) {
  std::lock_guard guard(LiveLock());
  return reinterpret_cast<const void*>(LiveTable().Add(&handle));
}

uint32_t HandleSlot(const void* value) {
  return THandleTable<TVClientSock>::SlotOf(ValueOf(value));
}

TLiveHandleUse::~TLiveHandleUse() {
  if (FHandle == nullptr) return;
  std::lock_guard guard(LiveLock());
  if (--FHandle->FCallsInFlight == 0 && FHandle->FClosing) FHandle->FCallsDone.notify_all();
}

int32_t CheckHandle(const void* value, TLiveHandleUse& use) {
  if (value == nullptr) return OVX_ERROR_BAD_UNIT;
  std::lock_guard guard(LiveLock());
  TVClientSock* handle = LiveTable().Find(ValueOf(value));
  if (handle == nullptr || handle->FClosing) return OVX_ERROR_BAD_UNIT;
  ++handle->FCallsInFlight;
  use.FHandle = handle;
  return OVX_ERROR_SUCCESS;
}

TVClientSock* WithdrawLiveHandle(const void* value) {
  if (value == nullptr) return nullptr;
  std::unique_lock guard(LiveLock());
  TVClientSock* handle = LiveTable().Find(ValueOf(value));
  if (handle == nullptr || handle->FClosing) return nullptr;
  handle->FClosing = true;
  // Calls in progress end promptly, with 2250, once their connection is
  // shut down; only then is waiting for them short.
  handle->FSock->Close();
  handle->FCallsDone.wait(guard, [handle] { return handle->FCallsInFlight == 0; });
  LiveTable().Remove(ValueOf(value));
  return handle;
}

}  // namespace zelnor
