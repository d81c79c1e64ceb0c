#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/cli/PortId.h"

namespace zelnor {

// What convert is given: a recording that read made earlier, and how to show
// it as a waveform.
struct TConvertOptions {
  // The recording; "-" for standard input.
  std::string Input;
  // Empty for standard output.
  std::string Output;
  // The clock the packets were sampled at, in Hz (1 or more).
  uint32_t ClockHz = 0;
  // Samples of each packet; none: every bit of its bytes.
  std::optional<uint32_t> PacketBits;
  // The port the wires are named after (a recording does not say).
  TPortId Port{true, 0};
};

// Writes the recording's packets as a waveform, record by record, each at its
// stamp read in this machine's time zone; the number of packets. Throws
// ECliError for a file that is not a recording.
uint64_t RunConvert(const TConvertOptions& options);

}  // namespace zelnor
