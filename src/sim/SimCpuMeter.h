#pragma once

#include <atomic>
#include <cstdint>

namespace zelnor {

// The setting that names a file of at least 8 bytes into whose first 8 the
// simulated devices add the processor time, in nanoseconds, they spend in
// their callers' threads (a little-endian 64-bit count, added atomically
// through a shared mapping). A benchmark reads it to tell the devices' share
// of a stream thread's time from the server's own. Unset, or where threads'
// processor times cannot be read (Windows), nothing is counted.
inline constexpr char SimCpuFileVariable[] = "KAVUSB_SIM_CPU_FILE";

// Counts the calling thread's processor time from its making to its end
// into the file the setting names.
class TSimCpuMeter {
public:
  TSimCpuMeter();
  ~TSimCpuMeter();
  TSimCpuMeter(const TSimCpuMeter&) = delete;
  TSimCpuMeter& operator=(const TSimCpuMeter&) = delete;

private:
  std::atomic<uint64_t>* FTotal;
  uint64_t FStartNs = 0;
};

}  // namespace zelnor
