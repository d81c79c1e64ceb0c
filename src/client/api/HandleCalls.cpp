/*
 * Backs the connect, time-out and close calls with TVClientSock handles. ConnectHandle connects a
 * new handle's socket and registers it in the live-handle table, whose value, not the address, is
 * what callers hold. Close withdraws that value first, which waits until calls in flight end, and
 * only then destroys the handle.
 */
#include "client/api/HandleCalls.h"

#include <memory>

#include "KavZelnor.h"
#include "client/api/LiveHandles.h"
#include "protocol/PortTable.h"

namespace zelnor {

int32_t PortOf(int32_t isInput, uint16_t index) {
  return protocol::TPortRef{isInput != 0, index}.TcpPort();
}

TConnectResult Connect(const char* host, int32_t isInput, uint16_t index) {
  return ConnectHandle(host == nullptr ? std::string() : std::string(host), PortOf(isInput, index), isInput != 0);
}

TConnectResult ConnectHandle(const std::string& host, int32_t port, bool inputPort) {
  auto handle = std::make_unique<TVClientSock>(inputPort);
  int32_t code = handle->FSock->Connect(host, port);
  if (code != OVX_ERROR_SUCCESS) return {nullptr, static_cast<uint32_t>(code)};
  const void* value = AddLiveHandle(*handle);
  if (value == nullptr) return {nullptr, OVX_ERROR_NO_NETWORK};
  // From here the table value owns the handle; every earlier return lets the unique_ptr destroy
  // it.
  handle.release();
  return {static_cast<OVX_HANDLE>(const_cast<void*>(value)), OVX_ERROR_SUCCESS};
}

int32_t SetTimeout(TVClientSock& handle, int32_t ms) {
  if (!handle.FSock->Connected()) return OVX_ERROR_NOT_CONNECTED;
  if (ms <= 0) return OVX_ERROR_BAD_LENGTH;
  handle.FTimeout = ms;
  return OVX_ERROR_SUCCESS;
}

int32_t Close(const void* value) {
  std::unique_ptr<TVClientSock> handle(WithdrawLiveHandle(value));
  if (!handle) return OVX_ERROR_BAD_UNIT;
  handle.reset();
  return OVX_ERROR_SUCCESS;
}

}  // namespace zelnor
