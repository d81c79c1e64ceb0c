/*
 * Builds the little-endian length fields of the chunk format. CheckedFieldLength refuses lengths
 * above 4294967295 before they are narrowed, so LengthPrefixed never writes a wrapped length.
 */
#include "chunks/DIFFBytes.h"

#include <limits>

#include "chunks/DIFFErrors.h"

namespace zelnor {

std::string EncodeUInt32(uint32_t value) {
  std::string bytes;
  AppendUInt32(bytes, value);
  return bytes;
}

std::string LengthPrefixed(std::string_view bytes) {
  std::string prefixed;
  // Reserving 4 plus the size lets the bytes be appended without a second allocation.
  prefixed.reserve(UInt32Size + bytes.size());
  AppendUInt32(prefixed, CheckedFieldLength(bytes.size()));
  prefixed.append(bytes);
  return prefixed;
}

uint32_t CheckedFieldLength(uint64_t length) {
  if (length > std::numeric_limits<uint32_t>::max())
    throw EDIFFBufferError("DIFF length of " + std::to_string(length) + " bytes does not fit in a 32-bit field.");
  return static_cast<uint32_t>(length);
}

}  // namespace zelnor
