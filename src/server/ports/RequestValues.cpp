/*
 * Turns header values into their wire form and clamps requested sizes: a time stamp becomes the
 * eight bytes of its double's bit pattern, and block sizes and packet lengths are bounded.
 */
#include "server/ports/RequestValues.h"

#include <algorithm>
#include <bit>

#include "server/ports/PortLimits.h"

namespace zelnor {

std::string EncodeTime(TDateTime time) {
  std::string out;
  AppendTime(out, time);
  return out;
}

void AppendTime(std::string& out, TDateTime time) {
  uint64_t bits = std::bit_cast<uint64_t>(time);
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<char>((bits >> shift) & 0xFF));
}

int32_t RoundBlockSize(int32_t requested) {
  if (requested < BlockSizeStep) return BlockSizeStep;
  if (requested >= MaxBlockSize) return MaxBlockSize;
  // Only values from one step up to below MaxBlockSize reach this; one step plus 1 rounds up to
  // two steps.
  return (requested + BlockSizeStep - 1) / BlockSizeStep * BlockSizeStep;
}

int32_t BoundPacketBits(int32_t requested) {
  return std::max(requested, 0);
}

}  // namespace zelnor
