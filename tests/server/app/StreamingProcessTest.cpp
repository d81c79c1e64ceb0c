// Streaming end to end: the real server program on the simulated devices,
// each test in a network namespace of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "client/ext/PortCountsQuery.h"
#include "platform/Clock.h"
#include "support/ChunkClient.h"
#include "support/NetNamespace.h"
#include "support/ProcessResources.h"

using namespace zelnor;

namespace {

constexpr uint32_t Generous = 30000;
constexpr size_t PacketBytes = 22;  // the default 176 bits
constexpr std::string_view DroppedLinePrefix = "  Packets Dropped: ";

class StreamingProcessTest : public testing::Test {
protected:
  void SetUp() override {
    if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
  }

  void Start(std::optional<std::string> devices, std::vector<std::string> options = {}) {
    options.insert(options.begin(), "--headless");
    Server = std::make_unique<TServerProcess>(options,
                                              TServerProcess::TEnvironment{{"KAVUSB_SIM", devices}});
    ASSERT_TRUE(Server->WaitForPorts(Generous)) << Server->Errors();
  }

  static std::unique_ptr<TDIFFChunk> Exchange(TChunkClient& client, std::string_view tag,
                                              const THeaderEntries& headers = {}, std::string payload = {}) {
    EXPECT_TRUE(client.Send(tag, headers, std::move(payload)));
    EXPECT_TRUE(WaitUntil([&] { return client.RepliesWaiting() >= 1; }, Generous)) << "no reply to " << tag;
    return client.TakeReply();
  }

  std::unique_ptr<TServerProcess> Server;
};

TDateTime TimeAt(const std::string& times, size_t index) {
  double time;
  std::memcpy(&time, times.data() + 8 * index, 8);
  return time;
}

uint32_t NumberOf(const std::string& packet) {
  uint32_t number = 0;
  for (int index = 0; index < 4; ++index)
    number |= static_cast<uint32_t>(static_cast<unsigned char>(packet[index])) << (8 * index);
  return number;
}

// The simulated input's packet n: the number, filler bytes (n + i) mod 256
// and a checksum that makes the byte sum a multiple of 256.
bool WellFormed(const std::string& packet) {
  uint32_t number = NumberOf(packet);
  unsigned sum = 0;
  for (size_t index = 0; index < packet.size(); ++index) {
    unsigned char byte = static_cast<unsigned char>(packet[index]);
    if (index >= 4 && index + 1 < packet.size() && byte != static_cast<unsigned char>(number + index)) return false;
    sum += byte;
  }
  return sum % 256 == 0;
}

TEST_F(StreamingProcessTest, InputPacketsArriveInOrderIntactAndStampedWithTheLocalTime) {
  Start(std::nullopt);
  TChunkClient client(ServerPorts[0]);
  ASSERT_TRUE(client.Send("WFREQ", {{"Hz", Int32Value(100000)}}));
  ASSERT_TRUE(client.Send("GOCLR"));
  TDateTime started = LocalNow();

  std::vector<std::string> packets;
  std::vector<TDateTime> stamps;
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto reply = Exchange(client, "RREQA");
        if (!reply || reply->Tag() != "RDATA") return true;
        if (reply->Payload().empty()) return false;
        EXPECT_EQ(reply->GetHeader("Size"), Int32Value(PacketBytes));
        const std::string& times = reply->GetHeader("Time");
        size_t count = reply->Payload().size() / PacketBytes;
        EXPECT_EQ(times.size(), 8 * count);
        for (size_t index = 0; index < count; ++index) {
          packets.push_back(reply->Payload().substr(index * PacketBytes, PacketBytes));
          stamps.push_back(TimeAt(times, index));
        }
        return packets.size() >= 50;
      },
      Generous));
  TDateTime ended = LocalNow();

  constexpr double Second = 1.0 / 86400.0;
  for (size_t index = 0; index < packets.size(); ++index) {
    SCOPED_TRACE(index);
    EXPECT_TRUE(WellFormed(packets[index]));
    EXPECT_GE(stamps[index], started - Second);
    EXPECT_LE(stamps[index], ended + Second);
    if (index > 0) {
      EXPECT_GE(stamps[index], stamps[index - 1]);
      EXPECT_GT(NumberOf(packets[index]), NumberOf(packets[index - 1]));
    }
  }
}

TEST_F(StreamingProcessTest, OutputLoopedBackComesInBitForBit) {
  Start("00A5ED10;00A5ED11;00A5ED12;00A5ED00,loop=00A5ED10");
  TChunkClient input(ServerPorts[0]);
  TChunkClient output(ServerPorts[3]);
  // An input stream thread that falls a whole device FIFO (65536 samples)
  // behind loses the looped packet; at this clock that takes over half a
  // second without the processor, which even a loaded machine gives it.
  ASSERT_TRUE(input.Send("WFREQ", {{"Hz", Int32Value(100000)}}));
  ASSERT_TRUE(input.Send("GOCLR"));
  // The clear must be over before anything is written, or it may empty the
  // input of the looped samples; the answer to a later request says it is.
  ASSERT_EQ(Exchange(input, "OKOK?")->Tag(), "OKOK.");
  ASSERT_TRUE(output.Send("WFREQ", {{"Hz", Int32Value(1000000)}}));
  ASSERT_TRUE(output.Send("GOGO."));

  std::string sent;
  for (size_t index = 0; index < PacketBytes; ++index) sent.push_back(static_cast<char>(index * 73 + 5));
  auto written = Exchange(output, "WDATA", {}, sent);
  ASSERT_EQ(written->Tag(), "WRESP");
  EXPECT_EQ(written->GetHeader("Bytes"), Int32Value(PacketBytes));

  std::string received;
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto reply = Exchange(input, "RREQL");
        if (!reply || reply->Payload().empty()) return false;
        received = reply->Payload();
        return true;
      },
      Generous));
  EXPECT_EQ(received, sent);
}

TEST_F(StreamingProcessTest, ADeviceFailingInItsThirdTransferIsReportedWithItsStatus) {
  // Every transfer from the third on fails: kept out of service, the port
  // is not tried again.
  Start("00A5ED10,fail=frame:31@3;00A5ED11;00A5ED12;00A5ED00", {"--no-device-recovery"});
  TChunkClient client(ServerPorts[0]);
  auto answer = Exchange(client, "OKOK?");
  ASSERT_EQ(answer->Tag(), "OKOK.");
  ASSERT_TRUE(client.Send("WFREQ", {{"Hz", Int32Value(1000)}}));
  ASSERT_TRUE(client.Send("GOGO."));

  ASSERT_TRUE(WaitUntil([&] { return Exchange(client, "OKOK?")->Tag() == "NOWRK"; }, Generous));
  auto refused = Exchange(client, "RREQA");
  EXPECT_EQ(refused->Tag(), "NOWRK");
  EXPECT_EQ(refused->GetHeader("Status"), Int32Value(31));
}

// The counters the server reports of a port; it must report them.
TPortCounts CountsOf(uint16_t port) {
  TPortCountsQuery query = QueryPortCounts("127.0.0.1", port, Generous);
  EXPECT_EQ(query.Outcome, TPortCountsQuery::TOutcome::Reported);
  return query.Counts;
}

// The number on the "Packets Dropped" line of the newest complete rebuild of
// the status view that shows the port's header line; empty before there is one.
std::string LatestDroppedLine(const std::string& output, const std::string& portHeader) {
  const size_t end = output.rfind("\n\n\n");
  if (end == std::string::npos) return {};
  const size_t header = output.rfind(portHeader, end);
  if (header == std::string::npos) return {};
  const size_t line = output.find(DroppedLinePrefix, header);
  if (line == std::string::npos || line > end) return {};
  const size_t start = line + DroppedLinePrefix.size();
  return output.substr(start, output.find('\n', start) - start);
}

// The reader fetches far more slowly than the input fills its queue, so the
// queue drops packets; the server's counters must account for every one.
TEST_F(StreamingProcessTest, ASlowReaderGetsExactlyTheCapturedLessTheDroppedAndEveryViewAgrees) {
  Server = std::make_unique<TServerProcess>(std::vector<std::string>{"--headless", "--status"},
                                            TServerProcess::TEnvironment{{"KAVUSB_SIM", std::nullopt}});
  ASSERT_TRUE(Server->WaitForPorts(Generous)) << Server->Errors();
  TChunkClient client(ServerPorts[0]);
  // About 1000 packets a second, and a device FIFO of a third of a second,
  // which even a loaded machine's stream thread keeps up with.
  ASSERT_TRUE(client.Send("WFREQ", {{"Hz", Int32Value(200000)}}));
  ASSERT_TRUE(client.Send("GOCLR"));
  std::vector<uint32_t> numbers;
  auto fetch = [&] {
    auto reply = Exchange(client, "RREQA");
    if (!reply) return size_t{0};
    const size_t count = reply->Payload().size() / PacketBytes;
    for (size_t index = 0; index < count; ++index) {
      const std::string packet = reply->Payload().substr(index * PacketBytes, PacketBytes);
      EXPECT_TRUE(WellFormed(packet)) << index;
      numbers.push_back(NumberOf(packet));
    }
    return count;
  };
  for (int round = 0; round < 4; ++round) {
    SleepMs(700);
    fetch();
  }
  // Stopped, the input captures nothing more: two readings a moment apart agree.
  ASSERT_TRUE(client.Send("WFREQ", {{"Hz", Int32Value(0)}}));
  TPortCounts counts;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const uint64_t before = CountsOf(ServerPorts[0]).Packets;
        SleepMs(300);
        counts = CountsOf(ServerPorts[0]);
        return counts.Packets == before;
      },
      Generous));
  while (fetch() > 0) {
  }

  EXPECT_GT(counts.QueueFullDrops, 0u) << "the reader was not slow enough to test anything";
  EXPECT_EQ(numbers.size(), counts.Packets - counts.QueueFullDrops);
  uint64_t missing = 0;
  for (size_t index = 1; index < numbers.size(); ++index) {
    ASSERT_GT(numbers[index], numbers[index - 1]) << index;
    missing += numbers[index] - numbers[index - 1] - 1;
  }
  EXPECT_LE(missing, counts.QueueFullDrops) << "packets lost that no counter shows";
  const std::string expected = std::to_string(PacketsDropped(counts));
  EXPECT_TRUE(WaitUntil(
      [&] { return LatestDroppedLine(Server->Output(), "Input on port ED10h") == expected; }, Generous))
      << "the status view shows " << LatestDroppedLine(Server->Output(), "Input on port ED10h") << ", not "
      << expected;
}

TEST_F(StreamingProcessTest, APortWithoutADeviceReportsZeros) {
  Start("00A5ED10;00A5ED00");
  TPortCounts counts = CountsOf(ServerPorts[1]);
  EXPECT_EQ(counts.Status, 2u);
  EXPECT_FALSE(counts.Working);
  EXPECT_EQ(counts.Queued, 0);
  for (uint64_t counter : {counts.Packets, counts.QueueFullDrops, counts.TooLongDrops, counts.DeviceBytes,
                           counts.DeviceFailures, counts.ConnectionsCutOff})
    EXPECT_EQ(counter, 0u);
  // The start-up probe's connection and the asking one.
  EXPECT_GE(counts.ConnectionsAccepted, 1u);
  EXPECT_EQ(counts.Requests, 1u) << "the asking request alone";
}

}  // namespace
