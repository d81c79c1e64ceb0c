/*
 * Turns each port server's state into the status view's text lines. RebuildStatusLines walks the
 * servers in order: it checks each listener, takes a TPortStatus snapshot and appends that port's
 * lines. It sums refused connections into a totals block that appears only while allowed networks
 * are set.
 */
#include "server/app/StatusView.h"

#include <cstdio>

#include "protocol/PortTable.h"
#include "server/ports/PortServer.h"
#include "server/ports/RequestValues.h"
#include "server/transport/ConnectionRules.h"

namespace zelnor {

namespace {

std::string PortLine(const TPortStatus& status) {
  const std::optional<protocol::TPortRef> port = protocol::PortOfTcpPort(status.Port);
  const char* kind = !port ? "???" : port->IsInput ? "read" : "write";
  char hex[8];
  // Four uppercase hex digits; for example, port 8000 gives "1F40".
  std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(status.Port));
  return std::string(status.IsInput ? "Input" : "Output") + " on port " + hex + "h (" + kind + " index " +
         std::to_string(status.Port & protocol::PortIndexMask) + ")";
}

std::string NetworkLine(const TPortStatus& status) {
  std::string line = status.Listening ? "  ENet listening" : "  ENET NOT LISTENING";
  // The count appears only when nonzero and is plural for anything but one: 2 gives " (2
  // connections)".
  if (status.Connections > 0)
    line += " (" + std::to_string(status.Connections) + " connection" + (status.Connections != 1 ? "s" : "") + ")";
  return line;
}

const char* PacketStateText(int32_t state) {
  switch (state) {
    case 0:
      return "  Packet State: Not Yet";
    case 1:
      return "  Packet State: Receiving Packet";
    case 2:
      return "  Packet State: Between Packets";
    default:
      // Other states yield null, and the caller adds no line for them.
      return nullptr;
  }
}

}  // namespace

TPortStatus ReadPortStatus(TPortServer& server) {
  TDServerSock& socket = server.Socket();
  return {.IsInput = server.IsInput(),
          .Working = server.Working(),
          .Status = server.Status(),
          .ClockHz = server.ClockHz(),
          .PacketBits = server.PacketBits(),
          .PacketState = server.PacketState(),
          .Queued = server.FIFO().Count(),
          .Port = socket.Port(),
          .Listening = socket.HasListener(),
          .Connections = static_cast<int32_t>(socket.GetConnections().size()),
          .PacketsDropped = PacketsDropped(server.ReadCounts())};
}

void AppendPortStatusLines(const TPortStatus& status, std::vector<std::string>& lines) {
  lines.push_back(PortLine(status));
  lines.push_back(NetworkLine(status));
  if (status.Working) {
    lines.push_back("  DIO working");
    // A clock of zero is shown as "External/Off" instead of "0 Hz".
    lines.push_back(status.ClockHz != 0 ? "  " + std::to_string(status.ClockHz) + " Hz" : "  External/Off");
    lines.push_back("  Packet Bits: " + std::to_string(status.PacketBits) + "b (" +
                    std::to_string(PacketBytes(status.PacketBits)) + "B)");
    lines.push_back("  Packets Queued: " + std::to_string(status.Queued));
    if (status.IsInput) {
      // The packet state line appears only for input ports in states 0 to 2.
      if (const char* state = PacketStateText(status.PacketState)) lines.push_back(state);
    }
  } else {
    lines.push_back("  DIO NOT WORKING (" + std::to_string(status.Status) + ")");
  }
  // Shown whatever the device state: packets lost before a failure stay lost.
  lines.push_back("  Packets Dropped: " + std::to_string(status.PacketsDropped));
  // An empty line closes each port's block.
  lines.emplace_back();
}

void AppendTotalsLines(uint64_t refusedNotAllowed, std::vector<std::string>& lines) {
  lines.emplace_back("Totals");
  lines.push_back("  Refused (not allowed): " + std::to_string(refusedNotAllowed));
  lines.emplace_back();
}

std::vector<std::string> RebuildStatusLines(std::span<TPortServer* const> servers) {
  std::vector<std::string> lines;
  uint64_t refusedNotAllowed = 0;
  for (TPortServer* server : servers) {
    // The check comes before the read, so Listening reports a listener it just restarted.
    server->CheckListener();
    AppendPortStatusLines(ReadPortStatus(*server), lines);
    // Refusals are summed for every server even when no totals block will be shown.
    refusedNotAllowed += server->ReadCounts().ConnectionsNotAllowed;
  }
  // Only a server that refuses anyone has anything to total.
  if (!AllowedNetworks().empty()) AppendTotalsLines(refusedNotAllowed, lines);
  return lines;
}

}  // namespace zelnor
