// The command-line client's pieces apart from any server: port names, the
// packet text forms both ways, time stamps, the status table and exit code.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/PacketEncoding.h"
#include "tools/cli/PacketSink.h"
#include "tools/cli/PortId.h"
#include "tools/cli/StampTime.h"
#include "tools/cli/StatusReport.h"

using namespace zelnor;

namespace {

using TBytes = std::vector<uint8_t>;

// An input index i maps to TCP port 60688 + i (in1 is 60689) and out to 60672; "out" and "out0"
// both mean the output. The refused cases show that only in0 to in2 and out parse, in lowercase
// only, and with nothing before or after the number.
TEST(CliPortId, NamesAndTcpPortsMapToDirectionAndIndex) {
  struct TCase {
    const char* Text;
    std::optional<TPortId> Port;
  };
  const TCase cases[] = {
      {"in0", TPortId{true, 0}},   {"in2", TPortId{true, 2}},    {"out", TPortId{false, 0}},
      {"out0", TPortId{false, 0}}, {"60688", TPortId{true, 0}},   {"60690", TPortId{true, 2}},
      {"60672", TPortId{false, 0}}, {"in3", std::nullopt},        {"60691", std::nullopt},
      {"60703", std::nullopt},      {"60687", std::nullopt},      {"out1", std::nullopt},
      {"IN0", std::nullopt},         {"60671", std::nullopt},        {"60704", std::nullopt},
      {"", std::nullopt},            {"60688x", std::nullopt},       {"-60688", std::nullopt},
  };
  for (const TCase& c : cases) EXPECT_EQ(ParsePortId(c.Text), c.Port) << c.Text;
  // Round trip for every server port, through its name and through its TCP number.
  for (const TPortId& port : ServerPortIds()) {
    EXPECT_EQ(ParsePortId(port.Name()), port);
    EXPECT_EQ(ParsePortId(std::to_string(port.TcpPort())), port);
  }
  EXPECT_EQ(TPortId({true, 1}).TcpPort(), 60689);
  EXPECT_EQ(TPortId({false, 0}).TcpPort(), 60672);
  // Name() still forms a name for an index that does not parse back.
  EXPECT_EQ(TPortId({true, 15}).Name(), "in15");
  EXPECT_EQ(TPortId({false, 0}).Name(), "out");
}

TEST(CliPacketText, HexLinesParseBackToTheirBytes) {
  struct TCase {
    const char* Line;
    std::optional<TBytes> Bytes;
  };
  // Hex digits are taken in pairs, in either case, with spaces, tabs and carriage returns allowed
  // between pairs. An odd digit count, a "0x" prefix or a comma is refused, and an empty line is
  // an empty packet, not a failure.
  const TCase cases[] = {
      {"00ff7A", TBytes{0x00, 0xFF, 0x7A}}, {" 0a 0B\t0c\r", TBytes{0x0A, 0x0B, 0x0C}}, {"", TBytes{}},
      {"abc", std::nullopt},                {"0g", std::nullopt},                     {"0x01", std::nullopt},
      {"0,1", std::nullopt},
  };
  for (const TCase& c : cases) EXPECT_EQ(ParseHexLine(c.Line), c.Bytes) << c.Line;
  // Every byte value survives the trip through HexText and back.
  TBytes all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(ParseHexLine(HexText(all)), all);
}

TEST(CliPacketText, BitStringsPutEachBytesBitZeroFirst) {
  struct TCase {
    const char* Line;
    std::optional<TBytes> Bytes;
  };
  // The first character is bit 0, so "10000000" is 0x01 and "11110000" is 0x0F; spaces are
  // skipped.
  const TCase cases[] = {
      {"10000000", TBytes{0x01}},
      {"00000001 11110000", TBytes{0x80, 0x0F}},
      {"1 1", TBytes{0x03}},  // an unfinished byte counts with its missing bits clear
      {"10000002", std::nullopt},
      {"1000000x", std::nullopt},
  };
  for (const TCase& c : cases) EXPECT_EQ(ParseBitsLine(c.Line), c.Bytes) << c.Line;
  const TBytes packet = {0x01, 0x80, 0xA5};
  // 0xA5 is 10100101 in binary, which reads the same from bit 0 up.
  EXPECT_EQ(BitsText(packet), "10000000 00000001 10100101");
  EXPECT_EQ(ParseBitsLine(BitsText(packet)), packet);
}

// Builds a stamp from the host-order bytes of a day count kept as a double.
TStampTime StampOf(double days) {
  uint8_t bytes[StampBytes];
  std::memcpy(bytes, &days, sizeof days);
  return TStampTime::FromBytes(std::span<const uint8_t, StampBytes>(bytes, StampBytes));
}

TEST(CliStampTime, DaysSince1899AreLocalDateAndTime) {
  // 2026-12-16 is day 46372; 21:40:01.123456 is that fraction of a day.
  constexpr double Fraction = (21 * 3600 + 40 * 60 + 1.123456) / 86400.0;
  TStampTime stamp = StampOf(46372 + Fraction);
  EXPECT_EQ(stamp.LocalText(), "2026-12-16 21:40:01.123");
  EXPECT_EQ(stamp.IsoText(), "2026-12-16T21:40:01.123456");
  // Day zero is 1899-12-30 at midnight.
  EXPECT_EQ(StampOf(0.0).IsoText(), "1899-12-30T00:00:00.000000");
  // -1.25 is day -2 plus 0.75 of a day, so the result is 1899-12-28 at 18:00.
  EXPECT_EQ(StampOf(-1.25).IsoText(), "1899-12-28T18:00:00.000000") << "before the epoch, the fraction is still a time";
  // A NaN stamp is shown as day zero.
  EXPECT_EQ(StampOf(std::numeric_limits<double>::quiet_NaN()).IsoText(), "1899-12-30T00:00:00.000000");
  EXPECT_EQ(PacketLine(TTextFormat::Json, stamp, TBytes{0x0A, 0xFF}),
            "{\"time\":\"2026-12-16T21:40:01.123456\",\"length\":2,\"hex\":\"0aff\"}");
  // The text form has the stamp to milliseconds, the length, then hex, with two spaces between
  // fields.
  EXPECT_EQ(PacketLine(TTextFormat::Text, stamp, TBytes{0x0A, 0xFF}), "2026-12-16 21:40:01.123  2  0aff");
}

TEST(CliStampTime, EpochReadsTheStampInTheLocalZone) {
  setenv("TZ", "UTC+5", 1);  // POSIX: five hours behind UTC, no summer time
  tzset();
  int64_t seconds = 0;
  int32_t micros = 0;
  // Local noon in UTC+5 is 17:00 UTC, so the result is 17 * 3600 seconds; the 0.25 s gives 250000
  // microseconds.
  StampOf(25569.5 + 0.25 / 86400.0).ToEpoch(seconds, micros);  // 1970-01-01 12:00:00.25 local
  EXPECT_EQ(seconds, 17 * 3600);
  EXPECT_EQ(micros, 250000);
  unsetenv("TZ");
  tzset();
}

// A port that connected (code 0) and answered, with the device's working flag and status.
TPortStatus Answered(TPortId port, bool working, uint32_t status) {
  return {.Port = port, .ConnectCode = 0, .Answered = true, .Working = working, .DeviceStatus = status};
}

// Walking through it: all working gives 0, one port not working gives 3, and a port that never
// answered gives 1 even while another port is not working.
TEST(CliStatus, ExitCodeTellsSilentFromNotWorking) {
  std::vector<TPortStatus> ports;
  for (const TPortId& port : ServerPortIds()) ports.push_back(Answered(port, true, 0));
  EXPECT_EQ(StatusExitCode(ports), 0);
  ports[3] = Answered(ServerPortIds()[3], false, 2);
  EXPECT_EQ(StatusExitCode(ports), 3);
  // The designated initializer leaves Answered false, so this port counts as silent with connect
  // code 1203.
  ports[1] = TPortStatus{.Port = ServerPortIds()[1], .ConnectCode = 1203};
  EXPECT_EQ(StatusExitCode(ports), 1);

  // The table's dropped column is the sum of the two drop counters, 7 + 1 = 8.
  ports[0].Counts = TPortCounters::With(
      {{"packets", 1200}, {"queue_full_drops", 7}, {"too_long_drops", 1}, {"device_reconnects", 3}});

  std::string table = StatusTable("10.0.0.5", ports);
  // The row gives name, TCP port, reachable, working, packets, dropped, then status code and
  // meaning.
  EXPECT_NE(table.find("in0   60688  yes        yes      1200     8        0: working\n"), std::string::npos) << table;
  EXPECT_NE(table.find("in1   60689  no         -        -        -        1203: no server listening\n"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("out   60672  yes        no       -        -        2: no device carries the port's tag\n"),
            std::string::npos)
      << table;
  std::string json = StatusJson("10.0.0.5", ports);
  EXPECT_NE(json.find("{\"name\":\"in1\",\"tcp_port\":60689,\"reachable\":false,\"error\":1203,"), std::string::npos)
      << json;
  EXPECT_NE(json.find("\"name\":\"out\",\"tcp_port\":60672,\"reachable\":true,\"answered\":true,\"working\":false,"
                      "\"status\":2,"),
            std::string::npos)
      << json;
  // Counters the port did not report, such as queued and requests, appear in JSON as 0.
  EXPECT_NE(json.find("\"counters\":{\"queued\":0,\"packets\":1200,\"packets_dropped\":8,\"queue_full_drops\":7,"
                      "\"too_long_drops\":1,"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"requests\":0,\"device_reconnects\":3,"), std::string::npos) << json;
  // A port without counts has "counters":null.
  EXPECT_NE(json.find("\"counters\":null}"), std::string::npos) << json;
}

TEST(CliStatus, SilenceSaysWhyThereWasNoAnswer) {
  using TFailure = TSilence;
  struct TCase {
    TPortStatus Port;
    std::string Says;
  };
  const TPortId in0 = ServerPortIds()[0];
  const TCase cases[] = {
      {{.Port = in0, .ConnectCode = 1203}, "1203: no server listening"},
      {{.Port = in0, .ConnectCode = 1203, .ConnectTimedOut = true}, "1203: no connection within 2000 ms"},
      {{.Port = in0, .Silence = TFailure::TimedOut}, "no answer within 2000 ms"},
      {{.Port = in0, .Silence = TFailure::ConnectionEnded}, "connection closed without an answer"},
      {{.Port = in0, .Silence = TFailure::Unreadable}, "the answer does not read as one"},
  };
  for (const TCase& c : cases) {
    std::string table = StatusTable("10.0.0.5", {c.Port});
    EXPECT_NE(table.find("  " + c.Says + "\n"), std::string::npos) << table;
    std::string json = StatusJson("10.0.0.5", {c.Port});
    // The JSON meaning is the table text with its leading digits, colon and space removed, so
    // "1203: no server listening" becomes "no server listening".
    EXPECT_NE(json.find("\"meaning\":\"" + c.Says.substr(c.Says.find_first_not_of("0123456789: ")) + "\""),
              std::string::npos)
        << json;
  }
}

TEST(CliStatus, DroppedCountsStayAtTheTopOfTheirRange) {
  TPortCounters counts = TPortCounters::With({{"queue_full_drops", UINT64_MAX - 1}, {"too_long_drops", 5}});
  // 5 added to UINT64_MAX - 1 would wrap around to 3; the sum stops at UINT64_MAX instead.
  EXPECT_EQ(counts.Sum(DroppedKey), UINT64_MAX);
}

}  // namespace
