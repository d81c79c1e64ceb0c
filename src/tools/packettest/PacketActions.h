#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KavZelnor.h"

namespace zelnor {

// What the test tool does, apart from its window: one connection handle and
// the actions that use it, each giving the line it logs.

// "<action>: OK" for result 0, else "<action>: Error <result>", the result
// read as an unsigned number.
std::string ResultLogLine(int32_t result, std::string_view action);

// A packet's time stamp, a local date-time (days since 1899-12-30, the
// fraction the time of day), as a time of day in the long time format of the
// process's time locale.
std::string LongTimeText(double dateTime);

constexpr std::string_view FreqOnAction = "SetFreq 10k";
constexpr std::string_view FreqOffAction = "SetFreq 0";
constexpr std::string_view GoAction = "Go";
constexpr std::string_view GoClearAction = "Go Clear";

class TPacketTool {
public:
  enum class TState { NotConnected, Reading, Writing };

  TPacketTool() = default;
  TPacketTool(const TPacketTool&) = delete;
  TPacketTool& operator=(const TPacketTool&) = delete;
  // An open connection ends with the process, as the tool never closes it
  // on exit; closing it here keeps the handle owned all the same.
  ~TPacketTool();

  // Connects to input port 0 (isRead) or the output port of host; the log
  // line tells whether it worked. A failed connect changes nothing.
  std::string Connect(const std::string& host, bool isRead);
  // Closes the connection; logs nothing.
  void Disconnect();

  // The data actions log nothing when not connected: the window beeps.
  std::optional<std::string> GetLatest();
  std::optional<std::string> GetOldest();
  std::optional<std::string> PutPacket(std::string_view packetText);

  // The clock and streaming actions pass whatever handle there is, none
  // included, and give the library's result, logged under their action
  // texts below.
  int32_t FreqOn();
  int32_t FreqOff();
  int32_t Go();
  int32_t GoClear();

  TState State() const { return FState; }

private:
  OVX_HANDLE FConnHandle = nullptr;
  TState FState = TState::NotConnected;
};

}  // namespace zelnor
