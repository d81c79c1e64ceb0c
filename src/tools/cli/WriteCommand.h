#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/cli/LibraryPort.h"
#include "tools/cli/PacketSource.h"
#include "tools/cli/PortId.h"

namespace zelnor {

struct TWriteOptions {
  std::string Host = "127.0.0.1";
  TPortId Port{false, 0};
  TPortSettings Settings;
  // "-" for standard input.
  std::string Input = "-";
  TInputFormat Format = TInputFormat::Auto;
  // Packets per second; none sends each as soon as the last was taken.
  std::optional<double> Rate;
};

struct TWriteTotals {
  uint64_t Packets = 0;
  uint64_t BytesAccepted = 0;
};

// Sets what is given, starts the output stream (without a clear, so that
// packets queued before stay), and sends the input's packets one each,
// paced to the rate, until the input ends or stop is set. Throws ECliError.
TWriteTotals RunWrite(const TWriteOptions& options, const std::atomic<bool>& stop);

}  // namespace zelnor
