#include "sim/PacketPattern.h"

#include <algorithm>
#include <array>
#include <span>

#include "sim/SimLimits.h"

namespace zelnor {

namespace {
// A packet this long has a sequence number, filler and a checksum byte.
constexpr uint32_t FullLayoutBytes = 5;
constexpr uint32_t SequenceBytes = 4;

// Each byte's bits as data samples, the lowest first: a packet's samples
// are copied eight at a time rather than cut out bit by bit.
constexpr auto ByteSamples = [] {
  std::array<std::array<uint16_t, 8>, 256> table{};
  for (uint32_t byte = 0; byte < 256; ++byte)
    for (uint32_t bit = 0; bit < 8; ++bit) table[byte][bit] = static_cast<uint16_t>((byte >> bit) & DataBitMask);
  return table;
}();

// SimPacketBytes into bytes, which holds (bits + 7) / 8 of them.
void FillSimPacketBytes(uint32_t sequence, uint32_t bits, std::span<uint8_t> bytes) {
  uint32_t whole = bits / 8;
  std::fill(bytes.begin(), bytes.end(), uint8_t{0});
  if (whole < FullLayoutBytes) {
    for (uint32_t i = 0; i < bytes.size() && i < SequenceBytes; ++i) bytes[i] = static_cast<uint8_t>(sequence >> (8 * i));
    if (bits % 8 != 0) bytes.back() &= static_cast<uint8_t>((1u << (bits % 8)) - 1);
    return;
  }
  uint8_t sum = 0;
  for (uint32_t i = 0; i + 1 < whole; ++i) {
    bytes[i] = i < SequenceBytes ? static_cast<uint8_t>(sequence >> (8 * i)) : static_cast<uint8_t>(sequence + i);
    sum = static_cast<uint8_t>(sum + bytes[i]);
  }
  bytes[whole - 1] = static_cast<uint8_t>(-sum);
}

}  // namespace

std::vector<uint8_t> SimPacketBytes(uint32_t sequence, uint32_t bits) {
  std::vector<uint8_t> bytes((bits + 7) / 8);
  FillSimPacketBytes(sequence, bits, bytes);
  return bytes;
}

TPacketGenerator::TPacketGenerator(uint32_t bits, uint32_t gap)
    : FBits(bits), FGap(gap), FBytes((bits + 7) / 8), FData(FBytes.size() * 8) {}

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
  FillSimPacketBytes(FSequence, FBits, FBytes);
  // A partial last byte's high bits are 0, and its samples past the packet's
  // end are never read.
  for (size_t i = 0; i < FBytes.size(); ++i) std::copy_n(ByteSamples[FBytes[i]].begin(), 8, &FData[8 * i]);
  FLoaded = true;
}

}  // namespace zelnor
