#pragma once

#include <cstdint>
#include <string>

#include "chunks/HeaderInts.h"
#include "platform/Clock.h"

namespace zelnor {

// How values travel in request and reply headers; integers as in
// chunks/HeaderInts.h.

// A time stamp as 8 bytes: the IEEE-754 double, least significant byte first.
std::string EncodeTime(TDateTime time);
void AppendTime(std::string& out, TDateTime time);

// The block size a request for `requested` bytes sets: at least one step,
// rounded up to a whole step, at most MaxBlockSize.
int32_t RoundBlockSize(int32_t requested);

// The packet length a request for `requested` bits sets: negative ones set 0.
int32_t BoundPacketBits(int32_t requested);

// Whole bytes holding `bits` bits (0 for 0), for any non-negative length.
inline int32_t PacketBytes(int32_t bits) { return static_cast<int32_t>((int64_t{bits} + 7) / 8); }

}  // namespace zelnor
