#pragma once

#include <cstdint>
#include <string>

#include "KavZelnor.h"
#include "client/api/VClientSock.h"

namespace zelnor {

// The TCP port of input (isInput nonzero) or output port number index.
int32_t PortOf(int32_t isInput, uint16_t index);

struct TConnectResult {
  OVX_HANDLE Handle;     // a live handle value, or nullptr
  uint32_t LastError;    // 0, or why there is no handle
};

// OVX_Connect: a handle connected to host on the port of isRead and index.
TConnectResult Connect(const char* host, int32_t isInput, uint16_t index);
// A live handle connected to host:port; OVX_Connect once it knows the port.
TConnectResult ConnectHandle(const std::string& host, int32_t port, bool inputPort);
// OVX_SetTimeout, under the call lock.
int32_t SetTimeout(TVClientSock& handle, int32_t ms);
// OVX_Close: waits for the calls in progress on the handle, then frees it.
int32_t Close(const void* value);

}  // namespace zelnor
