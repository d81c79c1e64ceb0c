#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zelnor {

class TPortServer;

// What the status view shows of one port server, read at one moment.
struct TPortStatus {
  bool IsInput = false;
  bool Working = false;
  uint32_t Status = 0;
  int32_t ClockHz = 0;
  int32_t PacketBits = 0;
  int32_t PacketState = 0;
  int32_t Queued = 0;
  uint16_t Port = 0;
  bool Listening = false;
  int32_t Connections = 0;
  // Packets lost since the start: pushed out of a full queue or too long.
  uint64_t PacketsDropped = 0;
};

// Reads the port server's state; the caller checks its listener first.
TPortStatus ReadPortStatus(TPortServer& server);

// The lines of one port, its closing empty line included.
void AppendPortStatusLines(const TPortStatus& status, std::vector<std::string>& lines);

// The totals of all ports, after theirs: connections refused as they came
// from outside the allowed networks.
void AppendTotalsLines(uint64_t refusedNotAllowed, std::vector<std::string>& lines);

// One rebuild of the view: for each server in order, its listener check
// (ended connections freed, an ended listener restarted), then its lines;
// then the totals, while a rule on who may connect is set.
std::vector<std::string> RebuildStatusLines(std::span<TPortServer* const> servers);

}  // namespace zelnor
