#include "tools/cli/StatusProbe.h"

#include <future>

#include "chunks/HeaderInts.h"
#include "client/api/ChunkAsker.h"
#include "platform/Clock.h"

namespace {

constexpr std::string_view AskWorking = "OKOK?";
constexpr std::string_view IsWorking = "OKOK.";
constexpr std::string_view NotWorking = "NOWRK";
constexpr std::string_view StatusHeader = "Status";

// The port's counters, none when it does not answer with them in time.
std::optional<TPortCounts> AskCounts(TChunkAsker& asker, uint32_t timeoutMs) {
  std::unique_ptr<TDIFFChunk> reply = asker.Ask(PortCountsRequestTag, timeoutMs);
  return reply ? ReadPortCounts(*reply) : std::nullopt;
}

}  // namespace

TPortStatus ProbePort(const std::string& host, const TPortId& port, uint32_t timeoutMs) {
  TPortStatus status{.Port = port};
  TChunkAsker asker;
  const uint32_t started = GetTickCountMs();
  status.ConnectCode = asker.Connect(host, port.TcpPort(), ProbeConnectTimeoutMs);
  status.ConnectTimedOut = !status.Reachable() && GetTickCountMs() - started >= ProbeConnectTimeoutMs;
  if (!status.Reachable()) return status;
  try {
    std::unique_ptr<TDIFFChunk> reply = asker.Ask(AskWorking, timeoutMs);
    if (reply && (reply->Tag() == IsWorking || reply->Tag() == NotWorking)) {
      status.Answered = true;
      status.Working = reply->Tag() == IsWorking;
      status.DeviceStatus = static_cast<uint32_t>(DecodeInt32(reply->GetHeader(StatusHeader)));
      status.Counts = AskCounts(asker, timeoutMs);
    } else {
      status.Silence = reply ? TChunkAsker::TFailure::Unreadable : asker.LastFailure();
    }
  } catch (const std::exception&) {
    // A reply whose headers do not read is no answer.
    status.Answered = false;
    status.Silence = TChunkAsker::TFailure::Unreadable;
  }
  return status;
}

std::vector<TPortStatus> ProbeServer(const std::string& host) {
  std::vector<std::future<TPortStatus>> asked;
  for (const TPortId& port : ServerPortIds)
    asked.push_back(std::async(std::launch::async, [&host, port] { return ProbePort(host, port); }));
  std::vector<TPortStatus> statuses;
  for (auto& each : asked) statuses.push_back(each.get());
  return statuses;
}
