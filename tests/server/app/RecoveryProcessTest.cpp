// Devices that drop out and come back, end to end: the real server program on
// simulated devices that are unplugged and plugged in, each test in a network
// namespace of its own.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers keep freed memory (address sanitizer's quarantine, up to
// 256 MiB) or shadow every byte touched (thread sanitizer), so resident
// sizes say nothing there of what the server holds; leaks are the leak
// checker's to find.
constexpr bool ResidentMemoryMeaningful = false;
#else
constexpr bool ResidentMemoryMeaningful = true;
#endif

constexpr uint32_t Generous = 30000;
constexpr size_t PacketBytes = 22;  // the default 176 bits
constexpr uint16_t InputPort = 60688;
constexpr uint16_t OutputPort = 60672;
constexpr uint32_t VanishedStatus = 1167;

// The counters the server reports of a port; it must report them.
TPortCounts CountsOf(uint16_t port) {
  TPortCountsQuery query = QueryPortCounts("127.0.0.1", port, Generous);
  EXPECT_EQ(query.Outcome, TPortCountsQuery::TOutcome::Reported);
  return query.Counts;
}

class RecoveryProcessTest : public testing::Test {
protected:
  void SetUp() override {
    if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
  }

  void Start(const std::string& devices, std::vector<std::string> options = {}) {
    options.insert(options.begin(), "--headless");
    Server = std::make_unique<TServerProcess>(options, TServerProcess::TEnvironment{{"KAVUSB_SIM", devices}});
    ASSERT_TRUE(Server->WaitForPorts(Generous)) << Server->Errors();
  }

  static std::unique_ptr<TDIFFChunk> Exchange(TChunkClient& client, std::string_view tag,
                                              const THeaderEntries& headers = {}, std::string payload = {}) {
    EXPECT_TRUE(client.Send(tag, headers, std::move(payload)));
    EXPECT_TRUE(WaitUntil([&] { return client.RepliesWaiting() >= 1; }, Generous)) << "no reply to " << tag;
    return client.TakeReply();
  }

  // The server's log lines that contain text.
  size_t LogLines(const std::string& text) {
    const std::string errors = Server->Errors();
    size_t count = 0;
    for (size_t at = errors.find(text); at != std::string::npos; at = errors.find(text, at + 1)) ++count;
    return count;
  }

  // Each outage is told once, and each return once: a device out now has
  // one loss more than returns.
  void ExpectOneLossLinePerOutage(uint16_t port, const std::string& name) {
    const std::string lossLine = name + ": device not working (status " + std::to_string(VanishedStatus) + ")";
    const std::string returnLine = name + ": device working again after";
    TPortCounts counts;
    // The log's lines may come a moment after the counters.
    EXPECT_TRUE(WaitUntil(
        [&] {
          counts = CountsOf(port);
          return LogLines(returnLine) == counts.DeviceReconnects &&
                 LogLines(lossLine) == counts.DeviceReconnects + (counts.Working ? 0 : 1);
        },
        Generous))
        << counts.DeviceReconnects << " returns, working " << counts.Working << "\n"
        << Server->Errors();
  }

  std::unique_ptr<TServerProcess> Server;
};

uint32_t NumberOf(const std::string& packet) {
  uint32_t number = 0;
  for (int index = 0; index < 4; ++index)
    number |= static_cast<uint32_t>(static_cast<unsigned char>(packet[index])) << (8 * index);
  return number;
}

// A field of /proc/<pid>/status as a number (kB for sizes).
size_t StatusField(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(name + ":")) return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
  return 0;
}

// The fewest threads seen over a moment: connections that just ended, and
// the stream thread between two lives, come and go.
size_t SettledThreads(pid_t pid) {
  size_t fewest = StatusField(pid, "Threads");
  for (int sample = 0; sample < 50; ++sample) {
    SleepMs(10);
    fewest = std::min(fewest, StatusField(pid, "Threads"));
  }
  return fewest;
}

size_t DescriptorsOf(pid_t pid) {
  std::error_code error;
  auto entries = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
  return error ? 0 : static_cast<size_t>(std::distance(begin(entries), end(entries)));
}

// A client that only keeps fetching sees the stream stop while the device is
// out and go on once it is back; every packet the server captured reaches
// it or is counted dropped, and the packets lost with the device are only
// those it held when it went.
TEST_F(RecoveryProcessTest, StreamingResumesAcrossAnUnplugWithoutTheClientDoingAnything) {
  Start("00A5ED10,unplug=after:600,for:1500;00A5ED11;00A5ED12;00A5ED00");
  TChunkClient client(InputPort);
  // About 1000 packets a second, fetched far more often than 400 arrive.
  ASSERT_TRUE(client.Send("WFREQ", {{"Hz", Int32Value(200000)}}));
  ASSERT_TRUE(client.Send("GOCLR"));
  std::vector<uint32_t> numbers;
  size_t refused = 0;
  size_t numbersBeforeOutage = 0;
  auto fetch = [&] {
    auto reply = Exchange(client, "RREQA");
    if (!reply) return size_t{0};
    if (reply->Tag() == "NOWRK") {
      EXPECT_EQ(reply->GetHeader("Status"), Int32Value(VanishedStatus)) << "the status of the failure, then";
      if (refused++ == 0) numbersBeforeOutage = numbers.size();
      return size_t{0};
    }
    const size_t count = reply->Payload().size() / PacketBytes;
    for (size_t index = 0; index < count; ++index)
      numbers.push_back(NumberOf(reply->Payload().substr(index * PacketBytes, PacketBytes)));
    return count;
  };
  // Until the device has come back once and delivered a while since.
  const uint32_t deadline = GetTickCountMs() + Generous;
  while (CountsOf(InputPort).DeviceReconnects == 0 && static_cast<int32_t>(GetTickCountMs() - deadline) < 0) {
    fetch();
    SleepMs(20);
  }
  const size_t numbersAtReturn = numbers.size();
  for (int round = 0; round < 10; ++round) {
    fetch();
    SleepMs(20);
  }
  // Stopped, the input captures nothing more: two readings a moment apart agree.
  ASSERT_TRUE(client.Send("WFREQ", {{"Hz", Int32Value(0)}}));
  TPortCounts counts;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const uint64_t before = CountsOf(InputPort).Packets;
        SleepMs(300);
        counts = CountsOf(InputPort);
        return counts.Packets == before;
      },
      Generous));
  while (fetch() > 0) {
  }

  EXPECT_GT(refused, 0u) << "the outage was never seen";
  EXPECT_GT(numbers.size(), numbersAtReturn) << "nothing arrived after the device came back";
  EXPECT_GE(counts.DeviceReconnects, 1u);
  ExpectOneLossLinePerOutage(InputPort, "input 0 (port 60688)");
  EXPECT_EQ(numbers.size(), counts.Packets - PacketsDropped(counts)) << "received = captured - dropped";
  // Numbers only grow; the one gap bigger than the queue's drops can explain
  // is the outage, which loses at most what the device's FIFO held.
  constexpr uint64_t DeviceFifoPackets = 65536 / (176 + 16) + 2;
  uint64_t unexplained = 0;
  for (size_t index = 1; index < numbers.size(); ++index) {
    ASSERT_GT(numbers[index], numbers[index - 1]) << index;
    unexplained += numbers[index] - numbers[index - 1] - 1;
  }
  EXPECT_LE(unexplained, PacketsDropped(counts) + counts.DeviceReconnects * DeviceFifoPackets);
  EXPECT_GT(numbersBeforeOutage, 0u) << "packets captured before the failure were fetched";
}

// A clock the device refuses takes the port out only until the next look:
// it comes back with the clock it had and streams on, and the log gives the
// refusal's status.
TEST_F(RecoveryProcessTest, ARefusedClockLeavesThePortServingAtItsLastClock) {
  Start("00A5ED10,refuse=clock:12345;00A5ED11;00A5ED12;00A5ED00");
  TChunkClient client(InputPort);
  ASSERT_TRUE(client.Send("WFREQ", {{"Hz", Int32Value(200000)}}));
  ASSERT_TRUE(client.Send("GOCLR"));
  auto packetsCome = [&] {
    const uint64_t before = CountsOf(InputPort).Packets;
    return WaitUntil([&] { return CountsOf(InputPort).Packets > before + 10; }, Generous);
  };
  ASSERT_TRUE(packetsCome());

  ASSERT_TRUE(client.Send("WFREQ", {{"Hz", Int32Value(12345)}}));
  const std::string backLine = "input 0 (port 60688): device working again after";
  ASSERT_TRUE(WaitUntil([&] { return LogLines(backLine) == 1; }, Generous)) << Server->Errors();
  EXPECT_EQ(LogLines("input 0 (port 60688): device not working (status 87)"), 1u) << Server->Errors();
  const TPortCounts counts = CountsOf(InputPort);
  EXPECT_TRUE(counts.Working);
  EXPECT_EQ(counts.ClockHz, 200000);
  EXPECT_EQ(counts.DeviceReconnects, 1u);
  auto answer = Exchange(client, "OKOK?");
  EXPECT_EQ(answer->Tag(), "OKOK.");
  EXPECT_TRUE(packetsCome()) << "the stream runs again";
  // A clock it takes is taken as before.
  ASSERT_TRUE(client.Send("WFREQ", {{"Hz", Int32Value(100000)}}));
  EXPECT_TRUE(WaitUntil([&] { return CountsOf(InputPort).ClockHz == 100000; }, Generous));
  EXPECT_EQ(LogLines(backLine), 1u) << Server->Errors();
}

TEST_F(RecoveryProcessTest, ADevicePluggedInAfterStartComesIntoService) {
  Start("00A5ED10,plug=after:1500;00A5ED11;00A5ED12;00A5ED00");
  TChunkClient client(InputPort);
  auto before = Exchange(client, "OKOK?");
  ASSERT_EQ(before->Tag(), "NOWRK");
  EXPECT_EQ(before->GetHeader("Status"), Int32Value(2));
  ASSERT_TRUE(WaitUntil([&] { return Exchange(client, "OKOK?")->Tag() == "OKOK."; }, Generous));
  ASSERT_TRUE(client.Send("WFREQ", {{"Hz", Int32Value(200000)}}));
  ASSERT_TRUE(client.Send("GOCLR"));
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto reply = Exchange(client, "RREQL");
        return reply->Tag() == "RDATA" && reply->Payload().size() == PacketBytes;
      },
      Generous));
  EXPECT_EQ(CountsOf(InputPort).DeviceReconnects, 1u);
  EXPECT_EQ(LogLines("input 0 (port 60688): device working again after"), 1u) << Server->Errors();
}

// Back at once but failing its configuration for good: the port tries again
// every interval, answering with the status of the last try, and the log
// tells the loss once.
TEST_F(RecoveryProcessTest, AConfigurationThatKeepsFailingIsRetriedWithOneLogLine) {
  Start("00A5ED10,unplug=after:20,for:0,fail=configure:31@3;00A5ED11;00A5ED12;00A5ED00",
        {"--device-retry-interval", "100"});
  TChunkClient client(InputPort);
  ASSERT_TRUE(client.Send("WFREQ", {{"Hz", Int32Value(200000)}}));
  ASSERT_TRUE(client.Send("GOCLR"));
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto reply = Exchange(client, "OKOK?");
        return reply->Tag() == "NOWRK" && reply->GetHeader("Status") == Int32Value(31);
      },
      Generous));
  // Some twenty more tries.
  SleepMs(2000);
  auto answer = Exchange(client, "OKOK?");
  EXPECT_EQ(answer->Tag(), "NOWRK");
  EXPECT_EQ(answer->GetHeader("Status"), Int32Value(31));
  EXPECT_EQ(LogLines("input 0 (port 60688): device"), 2u) << "the first look and the loss: " << Server->Errors();
  EXPECT_EQ(LogLines("input 0 (port 60688): device not working (status 1167)"), 1u) << Server->Errors();
  EXPECT_EQ(CountsOf(InputPort).DeviceReconnects, 0u);
}

// Each cycle starts a stream thread and configures the device anew; after a
// thousand the server holds what it held after the first few.
TEST_F(RecoveryProcessTest, AThousandUnplugCyclesLeaveThreadsDescriptorsAndMemoryWhereTheyWere) {
  constexpr uint64_t Cycles = 1000;
  Start("00A5ED10,unplug=after:2,for:0;00A5ED11;00A5ED12;00A5ED00", {"--device-retry-interval", "10"});
  TChunkClient client(InputPort);
  ASSERT_TRUE(client.Send("WFREQ", {{"Hz", Int32Value(1000000)}}));
  ASSERT_TRUE(client.Send("GOCLR"));
  ASSERT_TRUE(WaitUntil([&] { return CountsOf(InputPort).DeviceReconnects >= 20; }, Generous));
  const pid_t pid = Server->Pid();
  const size_t threads = SettledThreads(pid);
  const size_t descriptors = DescriptorsOf(pid);
  const size_t residentKb = StatusField(pid, "VmRSS");
  ASSERT_TRUE(WaitUntil([&] { return CountsOf(InputPort).DeviceReconnects >= Cycles; }, 10 * Generous));

  const size_t threadsAfter = SettledThreads(pid);
  const size_t residentKbAfter = StatusField(pid, "VmRSS");
  EXPECT_EQ(threadsAfter, threads);
  EXPECT_TRUE(WaitUntil([&] { return DescriptorsOf(pid) == descriptors; }, Generous)) << DescriptorsOf(pid);
  if (ResidentMemoryMeaningful) {
    EXPECT_LE(residentKbAfter, residentKb + 2048) << "kB";
  }
  std::printf("figure: %llu unplug cycles: threads %zu -> %zu, descriptors %zu -> %zu, resident %zu -> %zu kB\n",
              static_cast<unsigned long long>(CountsOf(InputPort).DeviceReconnects), threads, threadsAfter,
              descriptors, DescriptorsOf(pid), residentKb, residentKbAfter);
  // What the cycles left allocated, the leak checker reports at the end.
  ASSERT_TRUE(Server->Signal(SIGTERM));
  EXPECT_EQ(Server->WaitForExit(Generous), 0);
  EXPECT_EQ(Server->Errors().find("Sanitizer"), std::string::npos) << Server->Errors();
}

// The output drops out while streaming to a looped input: once back, what a
// client writes loops back again, with no request but the writes.
TEST_F(RecoveryProcessTest, TheOutputPortRecoversAndLoopsBackAgain) {
  Start("00A5ED10;00A5ED11;00A5ED12;00A5ED00,loop=00A5ED10,unplug=after:5,for:500");
  TChunkClient input(InputPort);
  TChunkClient output(OutputPort);
  ASSERT_TRUE(input.Send("WFREQ", {{"Hz", Int32Value(1000000)}}));
  ASSERT_TRUE(input.Send("GOCLR"));
  ASSERT_TRUE(output.Send("WFREQ", {{"Hz", Int32Value(1000000)}}));
  ASSERT_TRUE(output.Send("GOGO."));
  const std::string early(PacketBytes, '\x11');
  ASSERT_TRUE(WaitUntil(
      [&] {
        Exchange(output, "WDATA", {}, early);
        SleepMs(20);
        return CountsOf(OutputPort).DeviceReconnects >= 1;
      },
      Generous))
      << Server->Errors();
  // A packet written after the return, told apart from those before.
  const std::string late(PacketBytes, '\x5A');
  bool loopedBack = false;
  const uint32_t deadline = GetTickCountMs() + Generous;
  while (!loopedBack && static_cast<int32_t>(GetTickCountMs() - deadline) < 0) {
    auto written = Exchange(output, "WDATA", {}, late);
    ASSERT_TRUE(written);
    SleepMs(20);
    auto read = Exchange(input, "RREQA");
    ASSERT_TRUE(read);
    for (size_t at = 0; at + PacketBytes <= read->Payload().size(); at += PacketBytes)
      if (read->Payload().substr(at, PacketBytes) == late) loopedBack = true;
  }
  EXPECT_TRUE(loopedBack) << Server->Errors();
  ExpectOneLossLinePerOutage(OutputPort, "output (port 60672)");
}

TEST_F(RecoveryProcessTest, WithoutRecoveryAFailedPortStaysOutOfService) {
  Start("00A5ED10,unplug=after:20,for:0;00A5ED11;00A5ED12;00A5ED00", {"--no-device-recovery"});
  TChunkClient client(InputPort);
  ASSERT_TRUE(client.Send("WFREQ", {{"Hz", Int32Value(200000)}}));
  ASSERT_TRUE(client.Send("GOCLR"));
  ASSERT_TRUE(WaitUntil([&] { return Exchange(client, "OKOK?")->Tag() == "NOWRK"; }, Generous));
  // Back at once, and a retry would have been due many times over.
  SleepMs(2500);
  auto answer = Exchange(client, "OKOK?");
  EXPECT_EQ(answer->Tag(), "NOWRK");
  EXPECT_EQ(answer->GetHeader("Status"), Int32Value(VanishedStatus));
  ASSERT_TRUE(client.Send("GOGO."));
  EXPECT_EQ(Exchange(client, "RREQA")->Tag(), "NOWRK");
  EXPECT_EQ(CountsOf(InputPort).DeviceReconnects, 0u);
  EXPECT_EQ(LogLines("input 0 (port 60688): device not working (status 1167)"), 1u) << Server->Errors();
  EXPECT_EQ(LogLines("device working again"), 0u) << Server->Errors();
}

}  // namespace
