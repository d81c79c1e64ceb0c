#include "sim/PacketPattern.h"

#include <algorithm>

#include "sim/SimLimits.h"

namespace zelnor {

namespace {
// A packet this long has a sequence number, filler and a checksum byte.
constexpr uint32_t FullLayoutBytes = 5;
constexpr uint32_t SequenceBytes = 4;
}  // namespace

std::vector<uint8_t> SimPacketBytes(uint32_t sequence, uint32_t bits) {
  uint32_t whole = bits / 8;
  std::vector<uint8_t> bytes((bits + 7) / 8, 0);
  if (whole < FullLayoutBytes) {
    for (uint32_t i = 0; i < bytes.size() && i < SequenceBytes; ++i) bytes[i] = static_cast<uint8_t>(sequence >> (8 * i));
    if (bits % 8 != 0) bytes.back() &= static_cast<uint8_t>((1u << (bits % 8)) - 1);
    return bytes;
  }
  uint8_t sum = 0;
  for (uint32_t i = 0; i + 1 < whole; ++i) {
    bytes[i] = i < SequenceBytes ? static_cast<uint8_t>(sequence >> (8 * i)) : static_cast<uint8_t>(sequence + i);
    sum = static_cast<uint8_t>(sum + bytes[i]);
  }
  bytes[whole - 1] = static_cast<uint8_t>(-sum);
  return bytes;
}

TPacketGenerator::TPacketGenerator(uint32_t bits, uint32_t gap) : FBits(bits), FGap(gap), FData(bits) {}

void TPacketGenerator::Fill(uint16_t* out, uint32_t count) {
  const uint64_t period = FGap + FBits;
  while (count > 0) {
    uint32_t run;
    if (FPosition < FGap) {
      run = static_cast<uint32_t>(std::min<uint64_t>(count, FGap - FPosition));
      std::fill_n(out, run, GapSample);
    } else {
      if (!FLoaded) LoadPacket();
      uint64_t at = FPosition - FGap;
      run = static_cast<uint32_t>(std::min<uint64_t>(count, FBits - at));
      std::copy_n(FData.begin() + static_cast<std::ptrdiff_t>(at), run, out);
    }
    out += run;
    count -= run;
    FPosition += run;
    if (FPosition == period) {
      FPosition = 0;
      ++FSequence;
      FLoaded = false;
    }
  }
}

void TPacketGenerator::Skip(uint64_t count) {
  const uint64_t period = FGap + FBits;
  uint64_t position = FPosition + count;
  uint64_t packets = position / period;
  if (packets > 0) {
    FSequence += static_cast<uint32_t>(packets);
    FLoaded = false;
  }
  FPosition = position % period;
}

void TPacketGenerator::LoadPacket() {
  std::vector<uint8_t> bytes = SimPacketBytes(FSequence, FBits);
  for (uint32_t i = 0; i < FBits; ++i) FData[i] = (bytes[i / 8] >> (i % 8)) & DataBitMask;
  FLoaded = true;
}

}  // namespace zelnor
