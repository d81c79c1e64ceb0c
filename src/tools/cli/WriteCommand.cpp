#include "tools/cli/WriteCommand.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "tools/cli/CallWatch.h"
#include "tools/cli/CliError.h"

namespace zelnor {

namespace {

using TClock = std::chrono::steady_clock;

// Longest sleep between looks at the stop flag.
constexpr auto StopCheckInterval = std::chrono::milliseconds(100);

void SleepUntil(TClock::time_point due, const std::atomic<bool>& stop) {
  for (auto now = TClock::now(); now < due && !stop.load(); now = TClock::now())
    std::this_thread::sleep_for(std::min<TClock::duration>(due - now, StopCheckInterval));
}

}  // namespace

TWriteTotals RunWrite(const TWriteOptions& options, const std::atomic<bool>& stop) {
  if (options.Port.IsInput)
    throw ECliError(options.Port.Name() + " is an input port; write takes out or the output's TCP port");
  std::unique_ptr<TPacketSource> source = OpenPacketSource(options.Input, options.Format);
  // The first packet is read before connecting, so that input that is not
  // packets at all fails before anything reaches the server.
  std::optional<std::vector<uint8_t>> packet = source->Next();
  TLibraryPort port(options.Host, options.Port);
  port.Apply(options.Settings);
  port.Check(OVX_Go(port.Handle()));

  const TClock::time_point start = TClock::now();
  TWriteTotals totals;
  for (; packet && !stop.load(); packet = source->Next()) {
    if (packet->size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      throw ECliError("packet " + std::to_string(totals.Packets + 1) + " is longer than a call can send");
    if (options.Rate) {
      auto due = start + std::chrono::duration_cast<TClock::duration>(
                             std::chrono::duration<double>(static_cast<double>(totals.Packets) / *options.Rate));
      SleepUntil(due, stop);
      if (stop.load()) break;
    }
    auto length = static_cast<int32_t>(packet->size());
    int32_t result;
    {
      // A stop request cuts a call that does not end.
      TWatchedCall watched(port.Handle());
      result = OVX_PutData(port.Handle(), &length, packet->data());
    }
    if (result != OVX_ERROR_SUCCESS && stop.load()) break;
    port.Check(result);
    ++totals.Packets;
    totals.BytesAccepted += static_cast<uint64_t>(length);
  }
  return totals;
}

}  // namespace zelnor
