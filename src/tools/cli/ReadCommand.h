#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/cli/LibraryPort.h"
#include "tools/cli/PacketSink.h"
#include "tools/cli/PortId.h"

namespace zelnor {

struct TReadOptions {
  std::string Host = "127.0.0.1";
  TPortId Port{true, 0};
  TPortSettings Settings;
  std::optional<uint64_t> Count;
  std::optional<double> Seconds;
  TTextFormat Format = TTextFormat::Text;
  // A waveform instead of text; so is an output name ending in .vcd.
  bool Waveform = false;
  // Empty for standard output; a name ending in .pcap records.
  std::string Output;
  bool Progress = false;
  // Leave a clock that --freq changed running after the read.
  bool KeepStreaming = false;
};

// What a read brought.
struct TReadTotals {
  uint64_t Packets = 0;
  uint64_t Bytes = 0;
};

// Sets what is given, starts the port's stream with a clear, and fetches
// every queued packet in a loop, writing each out, until the count or the
// time is reached, stop is set (Ctrl-C) or the output's reader has gone.
// Throws ECliError.
TReadTotals RunRead(const TReadOptions& options, const std::atomic<bool>& stop);

}  // namespace zelnor
