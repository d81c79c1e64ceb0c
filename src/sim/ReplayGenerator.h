#pragma once

#include <cstdint>
#include <memory>

#include "sim/PacketPattern.h"
#include "sim/ReplayRecording.h"
#include "sim/SampleClock.h"

namespace zelnor {

// The sample stream of a simulated input that plays a recording back: each
// packet's bytes as data samples (bit 0 of byte 0 first), gap samples
// before each, from the first packet to the last and round again. At the
// recording's pace the gap before a packet makes its end follow the
// previous packet's end by the time between their stamps, at the read
// clock of the moment (at least one gap sample); at the clock's pace, and
// before the first packet, the gap is the device's gap setting.
class TReplayGenerator final : public TSampleSource {
public:
  // readClock is the device's, read whenever a packet begins.
  TReplayGenerator(std::shared_ptr<const TReplayRecording> recording, uint32_t gap, bool clockPace,
                   const TSampleClock& readClock);

  void Fill(uint16_t* out, uint32_t count) override;
  void Skip(uint64_t count) override;

private:
  // Sets the gap and length of the packet FIndex, which begins now.
  void BeginPacket();
  uint64_t GapBefore(size_t index, uint64_t bits) const;
  void NextPacket();

  const std::shared_ptr<const TReplayRecording> FRecording;
  const uint32_t FGap;
  const bool FClockPace;
  const TSampleClock& FReadClock;
  size_t FIndex = 0;
  uint64_t FGapSamples = 0;          // before packet FIndex
  uint64_t FBits = 0;                // of packet FIndex
  uint64_t FPosition = 0;            // within FGapSamples + FBits
};

}  // namespace zelnor
