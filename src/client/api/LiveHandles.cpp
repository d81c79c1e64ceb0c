#include "client/api/LiveHandles.h"

#include <mutex>

#include "KavZelnor.h"

namespace zelnor {

namespace {

// Made on first use, and with nothing to undo where the mutex needs no
// clean-up, so usable from the first call to the last, also from an
// application's exit-time code.
std::mutex& LiveLock() {
  static std::mutex lock;
  return lock;
}

constinit TVClientSock* LiveHead = nullptr;

// Under LiveLock().
TVClientSock* FindLive(const void* value) {
  for (TVClientSock* handle = LiveHead; handle != nullptr; handle = handle->FNextLive)
    if (handle == value) return handle;
  return nullptr;
}

// Under LiveLock().
void Unlink(TVClientSock& handle) {
  if (handle.FPrevLive != nullptr)
    handle.FPrevLive->FNextLive = handle.FNextLive;
  else
    LiveHead = handle.FNextLive;
  if (handle.FNextLive != nullptr) handle.FNextLive->FPrevLive = handle.FPrevLive;
  handle.FPrevLive = handle.FNextLive = nullptr;
}

}  // namespace

void AddLiveHandle(TVClientSock& handle) {
  std::lock_guard guard(LiveLock());
  handle.FPrevLive = nullptr;
  handle.FNextLive = LiveHead;
  if (LiveHead != nullptr) LiveHead->FPrevLive = &handle;
  LiveHead = &handle;
}

TLiveHandleUse::~TLiveHandleUse() {
  if (FHandle == nullptr) return;
  std::lock_guard guard(LiveLock());
  if (--FHandle->FCallsInFlight == 0 && FHandle->FClosing) FHandle->FCallsDone.notify_all();
}

int32_t CheckHandle(const void* value, TLiveHandleUse& use) {
  if (value == nullptr) return OVX_ERROR_BAD_UNIT;
  std::lock_guard guard(LiveLock());
  TVClientSock* handle = FindLive(value);
  if (handle == nullptr || handle->FClosing || !handle->HasSignatures()) return OVX_ERROR_BAD_UNIT;
  ++handle->FCallsInFlight;
  use.FHandle = handle;
  return OVX_ERROR_SUCCESS;
}

TVClientSock* WithdrawLiveHandle(const void* value) {
  if (value == nullptr) return nullptr;
  std::unique_lock guard(LiveLock());
  TVClientSock* handle = FindLive(value);
  if (handle == nullptr || handle->FClosing || !handle->HasSignatures()) return nullptr;
  handle->FClosing = true;
  // Calls in progress end promptly, with 2250, once their connection is
  // shut down; only then is waiting for them short.
  handle->FSock->Close();
  handle->FCallsDone.wait(guard, [handle] { return handle->FCallsInFlight == 0; });
  handle->FSignature1 = 0;
  handle->FSignature2 = 0;
  Unlink(*handle);
  return handle;
}

}  // namespace zelnor
