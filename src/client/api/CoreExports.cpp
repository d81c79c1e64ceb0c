// The library's C entry points. Each checks its handle, then runs its body
// under the handle's call lock, holding its socket's receive side, inside one
// guard, so that no exception ever leaves the library. The calling thread's last-error value is set as the
// very last step where a call reports through it, and otherwise put back to
// what the caller had, whatever system calls ran in between.

#include <mutex>

#include "KavZelnor.h"
#include "client/api/CallResult.h"
#include "client/api/ConfigCalls.h"
#include "client/api/DataCalls.h"
#include "client/api/HandleCalls.h"
#include "client/api/LiveHandles.h"
#include "platform/LastError.h"
#include "platform/SymbolAlias.h"

using namespace zelnor;

namespace {

template <typename TBody>
TCallResult GuardedCall(OVX_HANDLE value, TOutLengths lengths, TBody body) noexcept {
  try {
    TLiveHandleUse use;
    // A dead or unknown handle zeroes the caller's in/out lengths, as the data calls do for their
    // own refusals.
    if (int32_t code = CheckHandle(value, use); code != OVX_ERROR_SUCCESS) {
      ZeroLengths(lengths);
      return code;
    }
    // The call lock is taken before the receive side, and both are released in reverse order when
    // the scope ends.
    std::lock_guard guard(use.Handle().FCallLock);
    // Every call, configuration calls too, starts from what came on the
    // connection since the last one, its end included.
    TReceivingCall receiving(*use.Handle().FSock);
    return body(use.Handle());
  } catch (...) {
    // Lengths are left as they stand here. With no LastError, Settle puts back the caller's value.
    return OVX_ERROR_INTERNAL_ERROR;
  }
}

// Close receives the raw handle value, not a checked one, and runs with no call lock taken here.
TCallResult GuardedClose(OVX_HANDLE value) noexcept {
  try {
    return Close(value);
  } catch (...) {
    return OVX_ERROR_INTERNAL_ERROR;
  }
}

// Sets the last-error value the call reports through, or puts back the
// caller's, and hands back the code.
int32_t Settle(const TCallResult& result, uint32_t callersLastError) {
  // Results built from a bare code carry no LastError, so the caller's own value is restored.
  SetLastErrorValue(result.LastError.value_or(callersLastError));
  return result.Code;
}

template <typename TBody>
int32_t RunCall(OVX_HANDLE value, TOutLengths lengths, TBody body) noexcept {
  // Read before anything runs, because system calls made during the call can overwrite it.
  const uint32_t callersLastError = GetLastErrorValue();
  return Settle(GuardedCall(value, lengths, body), callersLastError);
}

TConnectResult GuardedConnect(const char* host, int32_t isRead, uint16_t index) noexcept {
  try {
    // Connect gets the host string untouched.
    return Connect(host, isRead, index);
  } catch (...) {
    // No handle comes back when an exception escapes Connect.
    return {nullptr, OVX_ERROR_INTERNAL_ERROR};
  }
}

}  // namespace

extern "C" {

OVX_HANDLE OVX_Connect(const char* host, int32_t isRead, uint16_t index) noexcept {
  TConnectResult result = GuardedConnect(host, isRead, index);
  // Unlike the other entry points, Connect always sets the last-error value to its result's and
  // never restores the caller's.
  SetLastErrorValue(result.LastError);
  return result.Handle;
}

int32_t OVX_SetFreq(OVX_HANDLE handle, int32_t hz) noexcept {
  // No in/out lengths: the configuration calls have none to zero on a bad handle.
  return RunCall(handle, {}, [&](TVClientSock& open) { return SetFreq(open, hz); });
}

int32_t OVX_SetBlockSize(OVX_HANDLE handle, int32_t blockBytes) noexcept {
  return RunCall(handle, {}, [&](TVClientSock& open) { return SetBlockSize(open, blockBytes); });
}

int32_t OVX_Go(OVX_HANDLE handle) noexcept {
  return RunCall(handle, {}, [&](TVClientSock& open) { return Go(open); });
}

int32_t OVX_SetTimeout(OVX_HANDLE handle, int32_t ms) noexcept {
  return RunCall(handle, {}, [&](TVClientSock& open) { return SetTimeout(open, ms); });
}

int32_t OVX_GetData(OVX_HANDLE handle, int32_t* len, void* buf) noexcept {
  // Passing {len} lets a bad handle zero the caller's length before the body ever runs.
  return RunCall(handle, {len}, [&](TVClientSock& open) { return GetData(open, len, buf); });
}

int32_t OVX_PutData(OVX_HANDLE handle, int32_t* len, const void* buf) noexcept {
  // For PutData the in/out length is the count of bytes to send on entry.
  return RunCall(handle, {len}, [&](TVClientSock& open) { return PutData(open, len, buf); });
}

int32_t OVX_Close(OVX_HANDLE handle) noexcept {
  const uint32_t callersLastError = GetLastErrorValue();
  // Same settling as RunCall, but with no handle check or lock around Close.
  return Settle(GuardedClose(handle), callersLastError);
}

int32_t OVX_GoClear(OVX_HANDLE handle) noexcept {
  return RunCall(handle, {}, [&](TVClientSock& open) { return GoClear(open); });
}

int32_t OVX_Clear(OVX_HANDLE handle) noexcept {
  return RunCall(handle, {}, [&](TVClientSock& open) { return Clear(open); });
}

int32_t OVX_SetMDIO1(OVX_HANDLE handle, uint32_t line, int32_t on) noexcept {
  return RunCall(handle, {}, [&](TVClientSock& open) { return SetMDIO1(open, line, on); });
}

int32_t OVX_SetAZero(OVX_HANDLE handle, int32_t on) noexcept {
  return RunCall(handle, {}, [&](TVClientSock& open) { return SetAZero(open, on); });
}

int32_t OVX_SetPacketBits(OVX_HANDLE handle, int32_t bits) noexcept {
  return RunCall(handle, {}, [&](TVClientSock& open) { return SetPacketBits(open, bits); });
}

int32_t OVX_GetAllPackets(OVX_HANDLE handle, int32_t* timeLen, void* timeBuf, int32_t* dataLen, void* dataBuf) noexcept {
  // Both lengths are listed, so a bad handle zeroes the time and the data length alike.
  return RunCall(handle, {timeLen, dataLen}, [&](TVClientSock& open) {
    return GetAllPackets(open, timeLen, timeBuf, dataLen, dataBuf);
  });
}

int32_t OVX_GetLatestPacketAndDiscard(OVX_HANDLE handle, int32_t* timeLen, void* timeBuf, int32_t* dataLen,
                                      void* dataBuf) noexcept {
  return RunCall(handle, {timeLen, dataLen}, [&](TVClientSock& open) {
    // Same frame as GetAllPackets, differing only in the body it runs.
    return GetLatestPacketAndDiscard(open, timeLen, timeBuf, dataLen, dataBuf);
  });
}

// The stdcall names: separate entry points that pass everything through.

OVX_HANDLE KAVZELNOR_STDCALL VBOVX_Connect(const char* host, int32_t isRead, uint16_t index) noexcept {
  // Each stdcall name only forwards, so the last-error value is settled once, inside the OVX_
  // call.
  return OVX_Connect(host, isRead, index);
}

int32_t KAVZELNOR_STDCALL VBOVX_SetFreq(OVX_HANDLE handle, int32_t hz) noexcept {
  return OVX_SetFreq(handle, hz);
}

int32_t KAVZELNOR_STDCALL VBOVX_SetBlockSize(OVX_HANDLE handle, int32_t blockBytes) noexcept {
  return OVX_SetBlockSize(handle, blockBytes);
}

int32_t KAVZELNOR_STDCALL VBOVX_Go(OVX_HANDLE handle) noexcept {
  return OVX_Go(handle);
}

int32_t KAVZELNOR_STDCALL VBOVX_SetTimeout(OVX_HANDLE handle, int32_t ms) noexcept {
  return OVX_SetTimeout(handle, ms);
}

int32_t KAVZELNOR_STDCALL VBOVX_GetData(OVX_HANDLE handle, int32_t* len, void* buf) noexcept {
  return OVX_GetData(handle, len, buf);
}

int32_t KAVZELNOR_STDCALL VBOVX_PutData(OVX_HANDLE handle, int32_t* len, const void* buf) noexcept {
  return OVX_PutData(handle, len, buf);
}

int32_t KAVZELNOR_STDCALL VBOVX_Close(OVX_HANDLE handle) noexcept {
  // Close takes the same forwarding path as the other calls.
  return OVX_Close(handle);
}

int32_t KAVZELNOR_STDCALL VBOVX_GoClear(OVX_HANDLE handle) noexcept {
  return OVX_GoClear(handle);
}

int32_t KAVZELNOR_STDCALL VBOVX_Clear(OVX_HANDLE handle) noexcept {
  return OVX_Clear(handle);
}

int32_t KAVZELNOR_STDCALL VBOVX_SetMDIO1(OVX_HANDLE handle, uint32_t line, int32_t on) noexcept {
  return OVX_SetMDIO1(handle, line, on);
}

int32_t KAVZELNOR_STDCALL VBOVX_SetAZero(OVX_HANDLE handle, int32_t on) noexcept {
  return OVX_SetAZero(handle, on);
}

int32_t KAVZELNOR_STDCALL VBOVX_SetPacketBits(OVX_HANDLE handle, int32_t bits) noexcept {
  return OVX_SetPacketBits(handle, bits);
}

int32_t KAVZELNOR_STDCALL VBOVX_GetAllPackets(OVX_HANDLE handle, int32_t* timeLen, void* timeBuf, int32_t* dataLen,
                                              void* dataBuf) noexcept {
  return OVX_GetAllPackets(handle, timeLen, timeBuf, dataLen, dataBuf);
}

int32_t KAVZELNOR_STDCALL VBOVX_GetLatestPacketAndDiscard(OVX_HANDLE handle, int32_t* timeLen, void* timeBuf,
                                                          int32_t* dataLen, void* dataBuf) noexcept {
  // Arguments are passed in the same order as the cdecl entry point takes them.
  return OVX_GetLatestPacketAndDiscard(handle, timeLen, timeBuf, dataLen, dataBuf);
}

}  // extern "C"

// The cdecl second names: the same entry points.
PLATFORM_EXPORT_ALIAS(_OVX_Connect, OVX_Connect);
// Each alias exports a second name bound to the same function, so both names share one body.
PLATFORM_EXPORT_ALIAS(_OVX_SetFreq, OVX_SetFreq);
PLATFORM_EXPORT_ALIAS(_OVX_SetBlockSize, OVX_SetBlockSize);
PLATFORM_EXPORT_ALIAS(_OVX_Go, OVX_Go);
PLATFORM_EXPORT_ALIAS(_OVX_SetTimeout, OVX_SetTimeout);
PLATFORM_EXPORT_ALIAS(_OVX_GetData, OVX_GetData);
PLATFORM_EXPORT_ALIAS(_OVX_PutData, OVX_PutData);
PLATFORM_EXPORT_ALIAS(_OVX_Close, OVX_Close);
PLATFORM_EXPORT_ALIAS(_OVX_GoClear, OVX_GoClear);
PLATFORM_EXPORT_ALIAS(_OVX_Clear, OVX_Clear);
PLATFORM_EXPORT_ALIAS(_OVX_SetMDIO1, OVX_SetMDIO1);
PLATFORM_EXPORT_ALIAS(_OVX_SetAZero, OVX_SetAZero);
PLATFORM_EXPORT_ALIAS(_OVX_SetPacketBits, OVX_SetPacketBits);
PLATFORM_EXPORT_ALIAS(_OVX_GetAllPackets, OVX_GetAllPackets);
// Every entry point declared above has both its stdcall forwarder and its cdecl alias.
PLATFORM_EXPORT_ALIAS(_OVX_GetLatestPacketAndDiscard, OVX_GetLatestPacketAndDiscard);
