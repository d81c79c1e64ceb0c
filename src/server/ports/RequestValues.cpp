#include "server/ports/RequestValues.h"

#include <algorithm>
#include <bit>

#include "chunks/DIFFBytes.h"
#include "server/ports/PortLimits.h"

std::string EncodeInt32(int32_t value) {
  return EncodeUInt32(static_cast<uint32_t>(value));
}

int32_t DecodeHeaderInt(std::string_view value) {
  uint32_t number = 0;
  size_t used = std::min<size_t>(value.size(), 4);
  for (size_t index = 0; index < used; ++index)
    number |= static_cast<uint32_t>(static_cast<unsigned char>(value[index])) << (8 * index);
  return static_cast<int32_t>(number);
}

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
  return (requested + BlockSizeStep - 1) / BlockSizeStep * BlockSizeStep;
}

int32_t BoundPacketBits(int32_t requested) {
  return std::clamp(requested, 0, MaxPacketLengthBits);
}
