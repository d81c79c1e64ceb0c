#pragma once

#include <chrono>
#include <random>
#include <utility>

#include "server/ports/PacketFIFO.h"

namespace zelnor {

// Pushes packet, then clears the queue after a busy wait of a different span
// each round (up to 100 microseconds), so that over many rounds the clear
// lands at every point of a woken consumer's way from its wait to the queue.
inline void PushThenClear(TPacketFIFO& fifo, TPacketPtr packet, std::minstd_rand& random) {
  constexpr int MaxDelayMicroseconds = 100;
  const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, MaxDelayMicroseconds)(random));
  fifo.Push(std::move(packet));
  const auto until = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < until) {
  }
  fifo.Clear();
}

}  // namespace zelnor
