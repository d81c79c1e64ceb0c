/*
 * Produces the replay sample stream one packet at a time. BeginPacket fixes the current packet's
 * bit count and the gap before it, and Fill and Skip move FPosition through that gap and then the
 * data. NextPacket goes back to the first packet after the last. Each gap is worked out once, when
 * its packet begins, from the read clock at that moment, so a clock change takes effect from the
 * next packet on.
 */
#include "sim/ReplayGenerator.h"

#include <algorithm>
#include <cmath>

#include "sim/SimLimits.h"

namespace zelnor {

TReplayGenerator::TReplayGenerator(std::shared_ptr<const TReplayRecording> recording, uint32_t gap,
                                   bool clockPace, const TSampleClock& readClock)
    : FRecording(std::move(recording)), FGap(gap), FClockPace(clockPace), FReadClock(readClock) {
  BeginPacket();
}

// At the recording's pace the period is round(interval × Hz), less the packet's bits. For example,
// stamps 1 ms apart at 1 MHz give 1000 samples, so a 64-bit packet gets a gap of 936. A period of
// no more than the bits gives 1.
uint64_t TReplayGenerator::GapBefore(size_t index, uint64_t bits) const {
  if (FClockPace || index == 0) return FGap;
  const auto& packets = FRecording->Packets;
  double interval = std::max(0.0, packets[index].Seconds - packets[index - 1].Seconds);
  double samples = std::round(interval * FReadClock.Hz());
  // Beyond any clock's reach in a day; keeps the conversion defined.
  constexpr double LongestGap = 1e16;
  if (samples > LongestGap) samples = LongestGap;
  auto period = static_cast<uint64_t>(samples);
  return period > bits ? period - bits : 1;
}

void TReplayGenerator::BeginPacket() {
  // Counted in 64 bits, so the byte count times 8 cannot wrap.
  FBits = 8 * static_cast<uint64_t>(FRecording->Packets[FIndex].Bytes.size());
  FGapSamples = GapBefore(FIndex, FBits);
  FPosition = 0;
}

void TReplayGenerator::NextPacket() {
  // After the last packet this gives 0, so the recording repeats.
  FIndex = (FIndex + 1) % FRecording->Packets.size();
  BeginPacket();
}

void TReplayGenerator::Fill(uint16_t* out, uint32_t count) {
  while (count > 0) {
    uint32_t run;
    if (FPosition < FGapSamples) {
      run = static_cast<uint32_t>(std::min<uint64_t>(count, FGapSamples - FPosition));
      std::fill_n(out, run, GapSample);
    } else {
      // Bits are taken from the bytes as they go out, so that a long packet
      // costs no more memory than its bytes.
      const std::vector<uint8_t>& bytes = FRecording->Packets[FIndex].Bytes;
      uint64_t at = FPosition - FGapSamples;
      run = static_cast<uint32_t>(std::min<uint64_t>(count, FBits - at));
      // Sample number at is bit at % 8 of byte at / 8; at = 10 reads bit 2 of byte 1.
      for (uint32_t i = 0; i < run; ++i, ++at) out[i] = (bytes[at / 8] >> (at % 8)) & DataBitMask;
    }
    out += run;
    count -= run;
    FPosition += run;
    if (FPosition == FGapSamples + FBits) NextPacket();
  }
}

void TReplayGenerator::Skip(uint64_t count) {
  while (count > 0) {
    // Each step stops at the end of the current packet, so the next packet's gap is taken when it
    // begins, as in Fill.
    uint64_t run = std::min(count, FGapSamples + FBits - FPosition);
    count -= run;
    FPosition += run;
    if (FPosition == FGapSamples + FBits) NextPacket();
  }
}

}  // namespace zelnor
