#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelnor {

// How header values that carry numbers travel, the same on both ends of the
// connection.

// The value's 4 bytes, two's complement, least significant first.
std::string EncodeInt32(int32_t value);

// Little-endian by length: none reads as 0; 1, 2 or 3 bytes as an unsigned
// value; 4 or more as the first 4 bytes in two's complement.
int32_t DecodeInt32(std::string_view bytes);

// The value's 8 bytes, least significant first.
std::string EncodeUInt64(uint64_t value);

// Little-endian by length: none reads as 0, up to 8 bytes as an unsigned
// value; bytes after the eighth are ignored.
uint64_t DecodeUInt64(std::string_view bytes);

}  // namespace zelnor
