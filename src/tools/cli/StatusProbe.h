#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/PortAsker.h"
#include "tools/cli/PortId.h"

namespace zelnor {

// Why a port gave no answer.
enum class TSilence {
  None,
  TimedOut,         // nothing whole came in time
  ConnectionEnded,  // the peer closed or reset the connection first
  Unreadable,       // what came does not read as an answer
};

// What one port of a server told when asked.
struct TPortStatus {
  TPortId Port;
  // 0 when the connection was made, else the code of the failure (1203:
  // nothing listens there or no such host).
  int32_t ConnectCode = 0;
  // The connection was not made within the time-out (no refusal came).
  bool ConnectTimedOut = false;
  // Whether the port answered the question whether its device works.
  bool Answered = false;
  // Why it did not answer.
  TSilence Silence = TSilence::None;
  bool Working = false;
  // The server's device status: 0 while working, 2 without a device, else
  // the device library's last failure.
  uint32_t DeviceStatus = 0;
  // The port's counters; none from a server that predates the counters request.
  std::optional<TPortCounters> Counts = std::nullopt;

  bool Reachable() const { return ConnectCode == 0; }
};

// How long a port has to answer, and to take the connection: a host whose
// backlog is full, or that drops SYNs, would otherwise hold status for as
// long as the system retries (over two minutes).
constexpr uint32_t ProbeReplyTimeoutMs = 2000;
constexpr uint32_t ProbeConnectTimeoutMs = ProbeReplyTimeoutMs;

// Asks one port of host whether its device works, with the server's own
// question for it, then for its counters, on a connection of its
// own: the library has no call that asks without taking a queued packet or
// sending one. A server that predates the counters costs timeoutMs more.
TPortStatus ProbePort(const std::string& host, const TPortId& port, uint32_t timeoutMs = ProbeReplyTimeoutMs);

// The four ports of host, asked side by side.
std::vector<TPortStatus> ProbeServer(const std::string& host);

}  // namespace zelnor
