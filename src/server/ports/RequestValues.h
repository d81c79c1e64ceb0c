#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Clock.h"

// How values travel in request and reply headers.

// Exactly 4 bytes, least significant first.
std::string EncodeInt32(int32_t value);

// A header value read as a little-endian number: no bytes give 0, one to
// three bytes an unsigned number of that width, four or more the first four
// as a signed 32-bit number.
int32_t DecodeHeaderInt(std::string_view value);

// A time stamp as 8 bytes: the IEEE-754 double, least significant byte first.
std::string EncodeTime(TDateTime time);
void AppendTime(std::string& out, TDateTime time);

// The block size a request for `requested` bytes sets: at least one step,
// rounded up to a whole step, at most MaxBlockSize.
int32_t RoundBlockSize(int32_t requested);

// The packet length a request for `requested` bits sets: 0 to MaxPacketLengthBits.
int32_t BoundPacketBits(int32_t requested);

// Whole bytes holding `bits` bits (0 for 0).
inline int32_t PacketBytes(int32_t bits) { return (bits + 7) / 8; }
