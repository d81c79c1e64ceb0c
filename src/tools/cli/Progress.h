#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zelnor {

// The one-line progress display of a read on standard error: packets,
// packets per second, bytes and time elapsed, redrawn in place a few times
// a second; nothing at all when disabled.
class TProgress {
public:
  using TClock = std::chrono::steady_clock;

  TProgress(bool enabled, std::FILE* stream);
  void Update(uint64_t packets, uint64_t bytes);
  // Draws the last figures and ends the line.
  void Finish(uint64_t packets, uint64_t bytes);

private:
  void Draw(uint64_t packets, uint64_t bytes, TClock::time_point now);

  bool FEnabled;
  std::FILE* FStream;
  TClock::time_point FStart;
  TClock::time_point FLastDraw;
  size_t FLastWidth = 0;
};

// "1234 packets  102.3/s  27148 bytes  12.1 s".
std::string ProgressText(uint64_t packets, uint64_t bytes, double seconds);

}  // namespace zelnor
