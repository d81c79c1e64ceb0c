#pragma once

#include <cstdint>
#include <vector>

namespace zelnor {

// A bounded queue of samples that, like a device FIFO, loses its oldest
// samples when more arrive than it holds.
class TSampleRing {
public:
  explicit TSampleRing(uint32_t capacity);

  void Push(const uint16_t* samples, uint32_t count);
  void PushRepeated(uint16_t sample, uint32_t count);
  // Moves up to count of the oldest samples to out; returns how many.
  uint32_t Pop(uint16_t* out, uint32_t count);
  // Forgets up to count of the oldest samples; returns how many.
  uint32_t Drop(uint32_t count);
  void Clear() { FSize = 0; }
  uint32_t Size() const { return FSize; }
  uint32_t Capacity() const { return static_cast<uint32_t>(FSamples.size()); }

private:
  // Makes room for count new samples by dropping the oldest ones.
  void MakeRoom(uint32_t count);

  std::vector<uint16_t> FSamples;
  uint32_t FHead = 0;  // oldest sample
  uint32_t FSize = 0;
};

}  // namespace zelnor
