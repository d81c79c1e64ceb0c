/*
 * Fixed-width, little-endian codecs for the numbers in header values. The encoders always give the
 * full width. The decoders also take shorter input, treating the missing high bytes as zero.
 */
#include "chunks/HeaderInts.h"

#include <algorithm>

#include "chunks/DIFFBytes.h"

namespace zelnor {

std::string EncodeInt32(int32_t value) {
  // The cast keeps the two's-complement bit pattern, so -1 is sent as four bytes of all ones, and
  // DecodeInt32 casts it back.
  return EncodeUInt32(static_cast<uint32_t>(value));
}

int32_t DecodeInt32(std::string_view bytes) {
  const size_t used = std::min(bytes.size(), UInt32Size);
  uint32_t value = 0;
  for (size_t index = 0; index < used; ++index)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[index])) << (8 * index);
  return static_cast<int32_t>(value);
}

std::string EncodeUInt64(uint64_t value) {
  std::string bytes(sizeof value, '\0');
  for (size_t index = 0; index < bytes.size(); ++index) bytes[index] = static_cast<char>((value >> (8 * index)) & 0xFF);
  return bytes;
}

uint64_t DecodeUInt64(std::string_view bytes) {
  // Bytes past the eighth never enter the loop, so the shift stays below 64 bits.
  const size_t used = std::min(bytes.size(), sizeof(uint64_t));
  uint64_t value = 0;
  for (size_t index = 0; index < used; ++index)
    value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[index])) << (8 * index);
  return value;
}

}  // namespace zelnor
