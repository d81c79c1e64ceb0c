#pragma once

#include <cstdint>

#include "client/api/VClientSock.h"

namespace zelnor {

// The handles OVX_Connect gave out and OVX_Close has not begun to free. A
// handle value is looked up here before its memory is touched, so a closed or
// made-up value is refused without reading freed or foreign memory. The list
// needs no construction, so nothing runs when the library loads or unloads.

// Marks the handle live; OVX_Connect, after connecting.
void AddLiveHandle(TVClientSock& handle);

// One call's use of a live handle; OVX_Close waits until it has ended.
class TLiveHandleUse {
public:
  TLiveHandleUse() = default;
  ~TLiveHandleUse();
  TLiveHandleUse(const TLiveHandleUse&) = delete;
  TLiveHandleUse& operator=(const TLiveHandleUse&) = delete;

  TVClientSock& Handle() const { return *FHandle; }

private:
  friend int32_t CheckHandle(const void* value, TLiveHandleUse& use);
  TVClientSock* FHandle = nullptr;
};

// 0 when value is a live handle, which use then keeps from being freed;
// ERROR_BAD_UNIT otherwise.
int32_t CheckHandle(const void* value, TLiveHandleUse& use);

// OVX_Close's claim on a live handle: from now on the handle check refuses
// it, and its connection is shut down so that calls in progress end at once
// with 2250; returns once every call that passed the check has ended, with the
// signature words cleared and the handle off the list, ready to be freed.
// nullptr when value is not a live handle or another close claimed it.
TVClientSock* WithdrawLiveHandle(const void* value);

}  // namespace zelnor
