#pragma once

#include <cstdint>

#include "client/api/VClientSock.h"

namespace zelnor {

// The handles OVX_Connect gave out and OVX_Close has not begun to free. A
// handle value is not the handle's address but a generation-tagged entry of
// a table (THandleTable), looked up before any handle memory is touched: a
// closed or made-up value is refused without reading freed or foreign
// memory, and a closed value stays refused when its slot serves a newer
// handle. Nothing runs when the library loads or unloads.

// Marks the handle live and gives its value; OVX_Connect, after connecting.
// nullptr when MaxLiveHandles are open.
const void* AddLiveHandle(TVClientSock& handle);

// The table slot a handle value names, live or not.
uint32_t HandleSlot(const void* value);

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
// value ended for good, the handle ready to be freed.
// nullptr when value is not a live handle or another close claimed it.
TVClientSock* WithdrawLiveHandle(const void* value);

}  // namespace zelnor
