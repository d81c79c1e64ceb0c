#pragma once

#include <cstdint>

#include "client/api/VClientSock.h"
#include "protocol/Tags.h"

namespace zelnor {

// The highest stream clock a request carries (higher values are clamped),
// and the digital lines that can be set.
using protocol::DigitalLineCount;
using protocol::MaxStreamClockHz;

// The configuration calls, each under the handle's call lock: they queue one
// request and return without waiting for the server.
int32_t SetFreq(TVClientSock& handle, int32_t hz);
int32_t SetPacketBits(TVClientSock& handle, int32_t bits);
int32_t SetBlockSize(TVClientSock& handle, int32_t blockBytes);
int32_t SetAZero(TVClientSock& handle, int32_t on);
int32_t SetMDIO1(TVClientSock& handle, uint32_t line, int32_t on);
int32_t Go(TVClientSock& handle);
int32_t GoClear(TVClientSock& handle);
int32_t Clear(TVClientSock& handle);

}  // namespace zelnor
