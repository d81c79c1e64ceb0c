#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelnor {

// Every numeric field of a serialised chunk is 32 bits, least significant
// byte first.
constexpr size_t UInt32Size = 4;

// The value's 4 bytes, least significant first.
std::string EncodeUInt32(uint32_t value);

// EncodeUInt32 of the length, then the bytes. Raises EDIFFBufferError when
// the length does not fit in 32 bits.
std::string LengthPrefixed(std::string_view bytes);

// The 32-bit value whose 4 bytes start at offset; the caller makes sure that
// they are there.
inline uint32_t DecodeUInt32(std::string_view bytes, size_t offset) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset])) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + 3])) << 24;
}

// Appends the value's 4 bytes, least significant first.
inline void AppendUInt32(std::string& out, uint32_t value) {
  const char bytes[UInt32Size] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                                  static_cast<char>((value >> 16) & 0xFF), static_cast<char>((value >> 24) & 0xFF)};
  out.append(bytes, UInt32Size);
}

// Overwrites the 4 bytes at offset with the value, least significant first.
inline void StoreUInt32(std::string& out, size_t offset, uint32_t value) {
  out[offset] = static_cast<char>(value & 0xFF);
  out[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
  out[offset + 2] = static_cast<char>((value >> 16) & 0xFF);
  out[offset + 3] = static_cast<char>((value >> 24) & 0xFF);
}

// The length as a 32-bit field; raises EDIFFBufferError when it does not fit.
uint32_t CheckedFieldLength(uint64_t length);

}  // namespace zelnor
