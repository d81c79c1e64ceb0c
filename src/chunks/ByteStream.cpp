/*
 * Implements the in-memory stream. Reads copy from the owned string at the position and stop at
 * its end. Writes overwrite from the position and grow the string first when they run past it.
 */
#include "chunks/ByteStream.h"

#include <algorithm>
#include <cstring>

namespace zelnor {

TMemoryStream::TMemoryStream(std::string bytes) : FBytes(std::move(bytes)) {}

size_t TMemoryStream::Read(char* destination, size_t count) {
  // A position set past the end reads nothing, and the subtraction below cannot wrap.
  if (FPosition >= FBytes.size()) return 0;
  const size_t copied = std::min<uint64_t>(count, FBytes.size() - FPosition);
  std::memcpy(destination, FBytes.data() + FPosition, copied);
  FPosition += copied;
  return copied;
}

size_t TMemoryStream::Write(const char* source, size_t count) {
  if (count == 0) return 0;
  const uint64_t end = FPosition + count;
  if (end > FBytes.size()) FBytes.resize(end);
  std::memcpy(FBytes.data() + FPosition, source, count);
  FPosition = end;
  return count;
}

}  // namespace zelnor
