#pragma once

#include <cstdint>

#include "client/api/CallResult.h"
#include "client/api/VClientSock.h"

namespace zelnor {

// The data calls, each under the handle's call lock: they send one request,
// wait for its reply and copy what it carries into the caller's buffers, at
// most as many bytes as each in/out length gives on entry.
TCallResult GetAllPackets(TVClientSock& handle, int32_t* timeLen, void* timeBuf, int32_t* dataLen, void* dataBuf);
TCallResult GetLatestPacketAndDiscard(TVClientSock& handle, int32_t* timeLen, void* timeBuf, int32_t* dataLen,
                                      void* dataBuf);
TCallResult GetData(TVClientSock& handle, int32_t* len, void* buf);
TCallResult PutData(TVClientSock& handle, int32_t* len, const void* buf);

}  // namespace zelnor
