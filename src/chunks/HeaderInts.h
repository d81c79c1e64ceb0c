#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// How header values that carry numbers travel, the same on both ends of the
// connection.

// The value's 4 bytes, two's complement, least significant first.
std::string EncodeInt32(int32_t value);

// Little-endian by length: none reads as 0; 1, 2 or 3 bytes as an unsigned
// value; 4 or more as the first 4 bytes in two's complement.
int32_t DecodeInt32(std::string_view bytes);
