/*
 * Stores samples in a fixed vector used circularly: FHead is the oldest sample and FSize the
 * count, so writing starts at (FHead + FSize) % capacity. Each push first calls MakeRoom to drop
 * the oldest samples, then copies in at most two runs, one up to the vector's end and one from its
 * start; Pop reads the same way and then lets Drop advance the head.
 */
#include "sim/SampleRing.h"

#include <algorithm>

namespace zelnor {

TSampleRing::TSampleRing(uint32_t capacity) : FSamples(capacity) {}

void TSampleRing::Push(const uint16_t* samples, uint32_t count) {
  uint32_t capacity = Capacity();
  // Only the newest capacity samples could stay, so the earlier ones are skipped: pushing 10
  // samples into a ring of 4 keeps the last 4.
  if (count > capacity) {
    samples += count - capacity;
    count = capacity;
  }
  MakeRoom(count);
  uint32_t tail = (FHead + FSize) % capacity;
  uint32_t first = std::min(count, capacity - tail);
  std::copy_n(samples, first, FSamples.begin() + tail);
  std::copy_n(samples + first, count - first, FSamples.begin());
  FSize += count;
}

void TSampleRing::PushRepeated(uint16_t sample, uint32_t count) {
  uint32_t capacity = Capacity();
  count = std::min(count, capacity);
  MakeRoom(count);
  uint32_t tail = (FHead + FSize) % capacity;
  uint32_t first = std::min(count, capacity - tail);
  std::fill_n(FSamples.begin() + tail, first, sample);
  std::fill_n(FSamples.begin(), count - first, sample);
  FSize += count;
}

uint32_t TSampleRing::Pop(uint16_t* out, uint32_t count) {
  count = std::min(count, FSize);
  uint32_t first = std::min(count, Capacity() - FHead);
  std::copy_n(FSamples.begin() + FHead, first, out);
  std::copy_n(FSamples.begin(), count - first, out + first);
  return Drop(count);
}

uint32_t TSampleRing::Drop(uint32_t count) {
  count = std::min(count, FSize);
  FHead = (FHead + count) % Capacity();
  FSize -= count;
  return count;
}

void TSampleRing::MakeRoom(uint32_t count) {
  uint32_t free = Capacity() - FSize;
  if (count > free) Drop(count - free);
}

}  // namespace zelnor
