#include "tools/cli/WriteCommand.h"

#include <chrono>
#include <limits>
#include <thread>

#include "tools/cli/CliError.h"

TWriteTotals RunWrite(const TWriteOptions& options, const std::atomic<bool>& stop) {
  if (options.Port.IsRead)
    throw ECliError(options.Port.Name() + " is an input port; write takes out or the output's TCP port");
  std::unique_ptr<TPacketSource> source = OpenPacketSource(options.Input, options.Format);
  TLibraryPort port(options.Host, options.Port);
  port.Apply(options.Settings);
  port.Check(OVX_Go(port.Handle()));

  using TClock = std::chrono::steady_clock;
  const TClock::time_point start = TClock::now();
  TWriteTotals totals;
  while (!stop.load()) {
    std::optional<std::vector<uint8_t>> packet = source->Next();
    if (!packet) break;
    if (packet->size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      throw ECliError("packet " + std::to_string(totals.Packets + 1) + " is longer than a call can send");
    if (options.Rate) {
      auto due = start + std::chrono::duration_cast<TClock::duration>(
                             std::chrono::duration<double>(static_cast<double>(totals.Packets) / *options.Rate));
      std::this_thread::sleep_until(due);
    }
    auto length = static_cast<int32_t>(packet->size());
    port.Check(OVX_PutData(port.Handle(), &length, packet->data()));
    ++totals.Packets;
    totals.BytesAccepted += static_cast<uint64_t>(length);
  }
  return totals;
}
