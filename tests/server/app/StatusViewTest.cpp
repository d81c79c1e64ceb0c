/*
 * Checks, case by case, the text lines AppendPortStatusLines appends for one port's TPortStatus.
 * Each TCase pairs a status with the exact lines expected. The test compares the whole vector, so
 * a missing, extra or reordered line fails. Each instance is named after its case's Name.
 */
#include "server/app/StatusView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zelnor;

namespace {

// Name becomes the test's suffix through the naming lambda below, so it must be a valid identifier
// and unique among the cases.
struct TCase {
  const char* Name;
  TPortStatus Status;
  std::vector<std::string> Lines;
};

class StatusLinesTest : public testing::TestWithParam<TCase> {};

TEST_P(StatusLinesTest, ShowsThePortAsItIs) {
  std::vector<std::string> lines;
  // lines starts empty, so the expected vectors show everything one call appends, including the
  // trailing empty line.
  AppendPortStatusLines(GetParam().Status, lines);
  EXPECT_EQ(lines, GetParam().Lines);
}

// Bits round up to whole bytes: 176b gives 22B, 9b gives 2B, 1b gives 1B and 0b gives 0B. A
// ClockHz of 0 shows as External/Off. A Status of 0xFFFFFFFE shows as 4294967294. A port that is
// not working gets only its DIO status and drop count. A PacketState of 7 gets no state line, and
// an output never gets one.
const TCase Cases[] = {
    {"WorkingInputWithOneClient",
     {.IsInput = true, .Working = true, .ClockHz = 0, .PacketBits = 176, .PacketState = 2, .Queued = 3,
      .Port = 0xED10, .Listening = true, .Connections = 1},
     {"Input on port ED10h (read index 0)", "  ENet listening (1 connection)", "  DIO working", "  External/Off",
      "  Packet Bits: 176b (22B)", "  Packets Queued: 3", "  Packet State: Between Packets", "  Packets Dropped: 0", ""}},
    {"OutputWithoutDeviceNorListener",
     {.IsInput = false, .Working = false, .Status = 2, .Port = 0xED00, .Listening = false, .Connections = 0},
     {"Output on port ED00h (write index 0)", "  ENET NOT LISTENING", "  DIO NOT WORKING (2)", "  Packets Dropped: 0", ""}},
    {"WorkingOutputNeverShowsAPacketState",
     {.IsInput = false, .Working = true, .ClockHz = -5, .PacketBits = 9, .PacketState = 1, .Queued = 400,
      .Port = 0xED00, .Listening = true, .Connections = 2, .PacketsDropped = 12345678901},
     {"Output on port ED00h (write index 0)", "  ENet listening (2 connections)", "  DIO working", "  -5 Hz",
      "  Packet Bits: 9b (2B)", "  Packets Queued: 400", "  Packets Dropped: 12345678901", ""}},
    {"InputStatesAndByteCounts",
     {.IsInput = true, .Working = true, .ClockHz = 40000000, .PacketBits = 8, .PacketState = 1, .Port = 0xED12,
      .Listening = true},
     {"Input on port ED12h (read index 2)", "  ENet listening", "  DIO working", "  40000000 Hz",
      "  Packet Bits: 8b (1B)", "  Packets Queued: 0", "  Packet State: Receiving Packet", "  Packets Dropped: 0", ""}},
    {"UnknownPacketStateAndUnlistedPort",
     {.IsInput = true, .Working = true, .PacketBits = 0, .PacketState = 7, .Port = 0x0A04, .Listening = true},
     {"Input on port 0A04h (??? index 4)", "  ENet listening", "  DIO working", "  External/Off",
      "  Packet Bits: 0b (0B)", "  Packets Queued: 0", "  Packets Dropped: 0", ""}},
    {"StatusAboveTheSignedRangeIsUnsignedAndDropsStayShown",
     {.IsInput = true, .Working = false, .Status = 0xFFFFFFFE, .PacketState = 0, .Port = 0xED11, .Listening = true,
      .PacketsDropped = 3},
     {"Input on port ED11h (read index 1)", "  ENet listening", "  DIO NOT WORKING (4294967294)", "  Packets Dropped: 3", ""}},
    {"NotYet",
     {.IsInput = true, .Working = true, .PacketBits = 1, .PacketState = 0, .Port = 0xED10, .Listening = true},
     {"Input on port ED10h (read index 0)", "  ENet listening", "  DIO working", "  External/Off",
      "  Packet Bits: 1b (1B)", "  Packets Queued: 0", "  Packet State: Not Yet", "  Packets Dropped: 0", ""}},
};

INSTANTIATE_TEST_SUITE_P(Lines, StatusLinesTest, testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
