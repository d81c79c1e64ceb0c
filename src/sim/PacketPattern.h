#pragma once

#include <cstdint>
#include <vector>

namespace zelnor {

// The bytes of packet number sequence of a simulated input with packets of
// bits data bits (docs/server.md describes the layout); a partial last byte
// holds only the packet's remaining bits, the rest 0.
std::vector<uint8_t> SimPacketBytes(uint32_t sequence, uint32_t bits);

// The endless sample stream of a simulated input that no loop feeds.
class TSampleSource {
public:
  virtual ~TSampleSource() = default;
  // The next count samples.
  virtual void Fill(uint16_t* out, uint32_t count) = 0;
  // Passes over the next count samples.
  virtual void Skip(uint64_t count) = 0;
};

// The packet pattern: gap samples, then the data samples of the next
// packet, and so on.
class TPacketGenerator final : public TSampleSource {
public:
  TPacketGenerator(uint32_t bits, uint32_t gap);

  void Fill(uint16_t* out, uint32_t count) override;
  void Skip(uint64_t count) override;

private:
  void LoadPacket();

  uint32_t FBits;
  uint32_t FGap;
  uint32_t FSequence = 0;
  uint64_t FPosition = 0;                   // within gap + bits samples
  std::vector<uint8_t> FBytes;              // bytes of packet FSequence
  std::vector<uint16_t> FData;              // its data samples, a whole number of bytes' worth
  bool FLoaded = false;
};

}  // namespace zelnor
