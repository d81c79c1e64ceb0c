#include "chunks/HeaderInts.h"

#include <algorithm>

#include "chunks/DIFFBytes.h"

std::string EncodeInt32(int32_t value) {
  return EncodeUInt32(static_cast<uint32_t>(value));
}

int32_t DecodeInt32(std::string_view bytes) {
  const size_t used = std::min(bytes.size(), UInt32Size);
  uint32_t value = 0;
  for (size_t index = 0; index < used; ++index)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[index])) << (8 * index);
  return static_cast<int32_t>(value);
}
