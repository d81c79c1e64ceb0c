// The protocol's tables: what each names is told apart, and the rules that
// read them.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "protocol/PortCounts.h"
#include "protocol/PortTable.h"
#include "protocol/ResultCodes.h"

using namespace zelnor;

namespace {

using namespace zelnor::protocol;

TEST(PortTable, NamesAndNumbersReachOnlyAServersPorts) {
  struct TCase {
    const char* Text;
    std::optional<TPortRef> Port;
  };
  // Only in0 to in2 and out0 exist, by name or by TCP port (60688 is in0, 60672 out0); a bare
  // "out" means out0 but a bare "in" does not, and leading zeros, upper case and a trailing space
  // are refused.
  const TCase cases[] = {
      {"in0", TPortRef{true, 0}},     {"in2", TPortRef{true, 2}},   {"out", TPortRef{false, 0}},
      {"out0", TPortRef{false, 0}},   {"60688", TPortRef{true, 0}}, {"60672", TPortRef{false, 0}},
      {"in3", std::nullopt},          {"60691", std::nullopt},      {"out1", std::nullopt},
      {"60673", std::nullopt},        {"in", std::nullopt},         {"in01", std::nullopt},
      {"IN0", std::nullopt},          {"", std::nullopt},           {"126224", std::nullopt},
      {"in0 ", std::nullopt},
  };
  for (const TCase& c : cases) EXPECT_EQ(ParseServerPort(c.Text), c.Port) << c.Text;
}

TEST(PortTable, TcpPortsAndTagsCarryDirectionAndIndex) {
  // Input ports sit 16 above outputs: 60672 + 16 + 1 gives in1's 60689.
  EXPECT_EQ((TPortRef{true, 1}.TcpPort()), 60689);
  EXPECT_EQ((TPortRef{false, 0}.TcpPort()), 60672);
  // The index's low 4 bits reach the port, as the client library takes it.
  EXPECT_EQ((TPortRef{true, 17}.TcpPort()), 60689);
  // A device tag keeps the TCP port in its low 16 bits: in2 is 60690, which is 0xED12.
  EXPECT_EQ((TPortRef{true, 2}.DeviceTag()), 0x00A5ED12u);
  // PortOfTcpPort maps indices up to 15 back, 60703 being in15, and also takes a tag such as
  // 0x00A5ED00 for out0; 60704 is past the range.
  EXPECT_EQ(PortOfTcpPort(60703), (TPortRef{true, 15}));
  EXPECT_EQ(PortOfTcpPort(0x00A5ED00), (TPortRef{false, 0}));
  EXPECT_EQ(PortOfTcpPort(60704), std::nullopt);
  EXPECT_EQ((TPortRef{false, 3}.Name()), "out3");
  for (const TPortRef& port : ServerPorts) EXPECT_EQ(PortOfTcpPort(port.TcpPort()), port);
}

TEST(CounterTable, EveryCounterHasItsOwnNamesAndFamiliesStayTogether) {
  std::set<std::string_view> headers;
  std::set<std::string_view> keys;
  std::set<const TCounterFamily*> finished;
  const TCounterFamily* current = nullptr;
  for (const TCounterDef& counter : CounterTable) {
    EXPECT_TRUE(headers.insert(counter.Header).second) << counter.Header;
    EXPECT_TRUE(keys.insert(counter.JsonKey).second) << counter.JsonKey;
    // A labelled family tells its counters apart by the label's value.
    EXPECT_EQ(counter.Family->Label.empty(), counter.LabelValue.empty()) << counter.JsonKey;
    // Families must be contiguous: when the family changes, the old one is marked finished, and
    // meeting a finished family again means it was split.
    if (counter.Family != current) {
      EXPECT_FALSE(finished.contains(counter.Family)) << counter.Family->Metric << " is split";
      if (current != nullptr) finished.insert(current);
      current = counter.Family;
    }
  }
}

TEST(CounterTable, DroppedPacketsStayAtTheTopOfTheirRange) {
  // Drops add up without wrapping: UINT64_MAX - 1 + 5 stops at UINT64_MAX, and Packets is not
  // counted, so 7 + 1 gives 8.
  TPortCounts counts{.QueueFullDrops = UINT64_MAX - 1, .TooLongDrops = 5};
  EXPECT_EQ(PacketsDropped(counts), UINT64_MAX);
  counts = TPortCounts{.Packets = 9, .QueueFullDrops = 7, .TooLongDrops = 1};
  EXPECT_EQ(PacketsDropped(counts), 8u);
}

TEST(ResultCodes, EachCodeOnceWithAMeaning) {
  std::set<int32_t> codes;
  for (const TResultCode& row : ResultCodes()) {
    EXPECT_TRUE(codes.insert(row.Code).second) << row.Code;
    EXPECT_FALSE(row.Meaning.empty()) << row.Code;
    EXPECT_TRUE(row.Name.starts_with("OVX_ERROR_")) << row.Code;
  }
  EXPECT_EQ(ResultMeaning(1203), "no server listening");
  // A code missing from the table still gets a readable meaning built from its number.
  EXPECT_EQ(ResultMeaning(4242), "result code 4242");
  EXPECT_EQ(DeviceStatusMeaning(2), "no device carries the port's tag");
}

}  // namespace
