/*
 * Asks each port of a server, on a connection of its own, whether its device works and then for
 * its counters. A TPortStatus records how far the asking got: the connection failed, the port
 * stayed silent (and why), or the port answered. ProbeServer runs ProbePort once per port, each on
 * its own thread, and collects the results in the order of the port table.
 */
#include "tools/cli/StatusProbe.h"

#include <KavZelnor.h>

#include <chrono>
#include <future>

namespace zelnor {

namespace {

// Any failure code other than these two counts as an unreadable answer.
TSilence SilenceOf(int32_t code) {
  switch (code) {
    case OVX_ERROR_NOT_CONNECTED:
      return TSilence::ConnectionEnded;
    case OVX_ERROR_TIMEOUT:
      return TSilence::TimedOut;
    default:
      return TSilence::Unreadable;
  }
}

// The port's counters, none when it does not answer with them in time.
std::optional<TPortCounters> AskCounts(const TPortAsker& asker, uint32_t timeoutMs) {
  TPortCounters counts;
  if (ZLX_ReadCounts(asker.Handle(), timeoutMs, &counts.Raw) != OVX_ERROR_SUCCESS) return std::nullopt;
  return counts;
}

}  // namespace

TPortStatus ProbePort(const std::string& host, const TPortId& port, uint32_t timeoutMs) {
  TPortStatus status{.Port = port};
  const auto started = std::chrono::steady_clock::now();
  TPortAsker asker(host, port.TcpPort(), ProbeConnectTimeoutMs);
  status.ConnectCode = asker.Code();
  // A failed connect counts as timed out only when it took at least the whole connect time-out; a
  // quicker failure is a refusal or a lookup failure.
  status.ConnectTimedOut = !status.Reachable() &&
                           std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(ProbeConnectTimeoutMs);
  if (!status.Reachable()) return status;
  int32_t working = 0;
  const int32_t answer = ZLX_AskWorking(asker.Handle(), timeoutMs, &working, &status.DeviceStatus);
  if (answer != OVX_ERROR_SUCCESS) {
    status.Silence = SilenceOf(answer);
    return status;
  }
  status.Answered = true;
  status.Working = working != 0;
  // Counters are asked for only after a working answer. Their failure leaves Counts empty, which
  // the report shows as "-" or null.
  status.Counts = AskCounts(asker, timeoutMs);
  return status;
}

std::vector<TPortStatus> ProbeServer(const std::string& host) {
  std::vector<std::future<TPortStatus>> asked;
  // Capturing host by reference holds because every future is waited on before ProbeServer
  // returns; the port is copied into each task.
  for (const TPortId& port : ServerPortIds())
    asked.push_back(std::async(std::launch::async, [&host, port] { return ProbePort(host, port); }));
  std::vector<TPortStatus> statuses;
  // Results are taken in launch order, so the list follows ServerPortIds. An exception thrown
  // inside a probe is rethrown here.
  for (auto& each : asked) statuses.push_back(each.get());
  return statuses;
}

}  // namespace zelnor
