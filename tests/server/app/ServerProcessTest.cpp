// The real server program, each test in a network namespace of its own so
// that its fixed ports are free and nothing else meets them.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "support/ChunkClient.h"
#include "support/NetNamespace.h"
#include "support/ProcessResources.h"

using namespace zelnor;

namespace {

constexpr uint32_t Generous = 30000;
// Time a connection's slot may take to come back after it went: the server
// hears of the close a moment after the client made it.
constexpr uint32_t SlotBackMs = 5000;

class ServerProcessTest : public testing::Test {
protected:
  void SetUp() override {
    if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
  }

  TServerProcess& Start(const std::vector<std::string>& arguments, std::optional<std::string> devices,
                        TServerProcess::TOutput output = TServerProcess::TOutput::Collected) {
    Server =
        std::make_unique<TServerProcess>(arguments, TServerProcess::TEnvironment{{"KAVUSB_SIM", devices}}, output);
    EXPECT_TRUE(Server->Started());
    EXPECT_TRUE(Server->WaitForPorts(Generous)) << Server->Errors();
    return *Server;
  }

  static std::unique_ptr<TDIFFChunk> Exchange(TChunkClient& client, std::string_view tag, std::string payload = {}) {
    EXPECT_TRUE(client.Send(tag, {}, std::move(payload)));
    EXPECT_TRUE(WaitUntil([&] { return client.RepliesWaiting() >= 1; }, Generous)) << "no reply to " << tag;
    return client.TakeReply();
  }

  static void ExpectStatusReply(const std::unique_ptr<TDIFFChunk>& reply, std::string_view tag, int32_t status) {
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->Tag(), tag);
    EXPECT_EQ(reply->Headers(), (THeaderEntries{{"Status", Int32Value(status)}}));
  }

  std::unique_ptr<TServerProcess> Server;
};

TEST_F(ServerProcessTest, WithoutDevicesEveryPortAnswersNotWorkingAndStillTakesSettings) {
  Start({"--headless"}, "none");
  for (uint16_t port : ServerPorts) {
    SCOPED_TRACE(port);
    TChunkClient client(port);
    ASSERT_TRUE(client.Connected());
    ExpectStatusReply(Exchange(client, "OKOK?"), "NOWRK", 2);
    ExpectStatusReply(Exchange(client, "RREQL"), "NOWRK", 2);
    ExpectStatusReply(Exchange(client, "WDATA", "ab"), "NOWRK", 2);
    // Block size and lines act on a port without a device; neither replies,
    // and the port goes on answering.
    ASSERT_TRUE(client.Send("WBKSZ", {{"Bytes", Int32Value(4096)}}));
    ASSERT_TRUE(client.Send("WDIO1", {{std::string(1, '\x05'), std::string(1, '\x01')}}));
    ASSERT_TRUE(client.Send("GOGO."));
    ExpectStatusReply(Exchange(client, "OKOK?"), "NOWRK", 2);
    EXPECT_EQ(client.RepliesWaiting(), 0u);
  }
}

TEST_F(ServerProcessTest, WithTheDefaultDevicesEveryPortWorks) {
  Start({}, std::nullopt);
  for (uint16_t port : ServerPorts) {
    SCOPED_TRACE(port);
    TChunkClient client(port);
    ASSERT_TRUE(client.Connected());
    ExpectStatusReply(Exchange(client, "OKOK?"), "OKOK.", 0);
  }
  TChunkClient output(ServerPorts[3]);
  auto refused = Exchange(output, "RREQA");
  EXPECT_EQ(refused->Tag(), "IOERR");
  EXPECT_EQ(refused->GetHeader("Type"), "No Read");
}

// Listening on every address with no allow list is said once, as a warning;
// an address or an allow list given is taken as the administrator's choice.
struct TExposure {
  const char* Name;
  std::vector<std::string> Arguments;
  size_t Warnings;
};

class ServerExposureTest : public ServerProcessTest, public testing::WithParamInterface<TExposure> {};

INSTANTIATE_TEST_SUITE_P(Cases, ServerExposureTest,
                         testing::Values(TExposure{"EveryAddressForEveryone", {}, 1},
                                         TExposure{"ThisMachineAlone", {"--listen", "127.0.0.1"}, 0},
                                         TExposure{"AllowListGiven", {"--allow", "127.0.0.0/8"}, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_P(ServerExposureTest, WarnsOnceWhenEveryHostMayCommandTheDevices) {
  std::vector<std::string> arguments = {"--headless"};
  arguments.insert(arguments.end(), GetParam().Arguments.begin(), GetParam().Arguments.end());
  Start(arguments, "none");
  const std::string log = Server->Errors();
  size_t warnings = 0;
  for (size_t at = log.find("warning: the ports listen on every address"); at != std::string::npos;
       at = log.find("warning: the ports listen on every address", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, GetParam().Warnings) << log;
}

// A connection to port that "OKOK?" gets an answer on, made within
// timeoutMs, or none. One turned away past the connection bound is closed by
// the server at once, and tried again a moment later.
std::unique_ptr<TChunkClient> AnsweredConnection(uint16_t port, uint32_t timeoutMs) {
  std::unique_ptr<TChunkClient> answered;
  WaitUntil(
      [&] {
        auto client = std::make_unique<TChunkClient>(port);
        if (!client->Connected() || !client->Send("OKOK?")) return false;
        WaitUntil([&] { return client->RepliesWaiting() >= 1 || client->PeerClosed(); }, timeoutMs);
        if (client->RepliesWaiting() == 0 || client->TakeReply()->Tag() != "OKOK.") {
          SleepMs(5);
          return false;
        }
        answered = std::move(client);
        return true;
      },
      timeoutMs);
  return answered;
}

// A connection that went gives its slot back, however quickly it went and
// with no status view to tidy up: a server that takes one connection at a
// time serves one after another.
TEST_F(ServerProcessTest, AClosedConnectionGivesItsSlotBack) {
  Start({"--headless", "--max-connections", "1"}, std::nullopt);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    TSocket touch;
    ASSERT_EQ(touch.Connect(LoopbackAddress(), ServerPorts[0]), ErrorSuccess);
    touch.Close();
    ASSERT_NE(AnsweredConnection(ServerPorts[trial % 4], SlotBackMs), nullptr) << Server->Errors();
  }
}

// Pairs of connections closed together, under a bound of two.
TEST_F(ServerProcessTest, TwoHundredPairsComeAndGoUnderABoundOfTwo) {
  Start({"--headless", "--max-connections", "2"}, std::nullopt);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    auto first = AnsweredConnection(ServerPorts[0], SlotBackMs);
    ASSERT_NE(first, nullptr) << Server->Errors();
    auto second = AnsweredConnection(ServerPorts[1], SlotBackMs);
    ASSERT_NE(second, nullptr) << Server->Errors();
    first->Close();
    second->Close();
  }
}

// The rebuilds printed so far, each a list of lines; the last one only once
// complete.
std::vector<std::vector<std::string>> Rebuilds(const std::string& output) {
  std::vector<std::vector<std::string>> rebuilds;
  std::vector<std::string> current;
  size_t at = 0;
  int blanks = 0;
  for (size_t end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = output.substr(at, end - at);
    current.push_back(line);
    blanks = line.empty() ? blanks + 1 : 0;
    // Every port ends with an empty line, and one more closes the rebuild.
    if (blanks == 2) {
      current.pop_back();
      rebuilds.push_back(std::move(current));
      current.clear();
      blanks = 0;
    }
  }
  return rebuilds;
}

std::vector<std::string> PortLines(const std::string& header, const std::string& network,
                                   const std::vector<std::string>& device) {
  std::vector<std::string> lines = {header, network};
  lines.insert(lines.end(), device.begin(), device.end());
  lines.emplace_back("  Packets Dropped: 0");
  lines.emplace_back();
  return lines;
}

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> ports) {
  std::vector<std::string> lines;
  for (const auto& port : ports) lines.insert(lines.end(), port.begin(), port.end());
  return lines;
}

TEST_F(ServerProcessTest, StatusPrintsTheLinesOfEveryPortOnceASecond) {
  auto& server = Start({"--headless", "--status"}, "00A5ED10;00A5ED00");
  const std::vector<std::string> missing = {"  DIO NOT WORKING (2)"};
  const auto first = Joined({
      PortLines("Input on port ED10h (read index 0)", "  ENet listening",
                {"  DIO working", "  External/Off", "  Packet Bits: 176b (22B)", "  Packets Queued: 0",
                 "  Packet State: Not Yet"}),
      PortLines("Input on port ED11h (read index 1)", "  ENet listening", missing),
      PortLines("Input on port ED12h (read index 2)", "  ENet listening", missing),
      PortLines("Output on port ED00h (write index 0)", "  ENet listening",
                {"  DIO working", "  External/Off", "  Packet Bits: 176b (22B)", "  Packets Queued: 0"}),
  });
  ASSERT_TRUE(WaitUntil([&] { return !Rebuilds(server.Output()).empty(); }, Generous));
  EXPECT_EQ(Rebuilds(server.Output()).front(), first);

  TChunkClient input(ServerPorts[0]);
  ASSERT_TRUE(input.Send("WFREQ", {{"Hz", Int32Value(1000)}}));
  ASSERT_TRUE(input.Send("WBITS", {{"Bits", Int32Value(9)}}));
  TChunkClient second(ServerPorts[1]);
  TChunkClient third(ServerPorts[1]);
  const auto later = Joined({
      PortLines("Input on port ED10h (read index 0)", "  ENet listening (1 connection)",
                {"  DIO working", "  1000 Hz", "  Packet Bits: 9b (2B)", "  Packets Queued: 0",
                 "  Packet State: Not Yet"}),
      PortLines("Input on port ED11h (read index 1)", "  ENet listening (2 connections)", missing),
      PortLines("Input on port ED12h (read index 2)", "  ENet listening", missing),
      PortLines("Output on port ED00h (write index 0)", "  ENet listening",
                {"  DIO working", "  External/Off", "  Packet Bits: 176b (22B)", "  Packets Queued: 0"}),
  });
  EXPECT_TRUE(WaitUntil([&] { return Rebuilds(server.Output()).back() == later; }, Generous)) << server.Output();
}

TEST_F(ServerProcessTest, StatusShowsThePacketLengthEveryBitsRequestSets) {
  struct TCase {
    int32_t Bits;
    const char* Line;
  };
  const TCase cases[] = {
      {-5, "  Packet Bits: 0b (0B)"},
      {1310721, "  Packet Bits: 1310721b (163841B)"},
      {2147483647, "  Packet Bits: 2147483647b (268435456B)"},
      {9, "  Packet Bits: 9b (2B)"},
  };
  constexpr size_t OutputPacketBitsLine = 3 * 9 + 4;
  auto& server = Start({"--headless", "--status"}, std::nullopt);
  TChunkClient output(ServerPorts[3]);
  for (const TCase& each : cases) {
    ASSERT_TRUE(output.Send("WBITS", {{"Bits", Int32Value(each.Bits)}}));
    EXPECT_TRUE(WaitUntil(
        [&] {
          auto rebuilds = Rebuilds(server.Output());
          return !rebuilds.empty() && rebuilds.back().at(OutputPacketBitsLine) == each.Line;
        },
        Generous))
        << each.Bits << "\n" << server.Output();
  }
}

TEST_F(ServerProcessTest, StatusCountsAClientOnlyUntilItLeaves) {
  auto& server = Start({"--headless", "--status"}, std::nullopt);
  constexpr size_t SecondPortNetworkLine = 10;
  auto networkLine = [&] {
    auto rebuilds = Rebuilds(server.Output());
    return rebuilds.empty() ? std::string() : rebuilds.back().at(SecondPortNetworkLine);
  };
  auto client = std::make_unique<TChunkClient>(ServerPorts[1]);
  ASSERT_TRUE(client->Connected());
  ASSERT_TRUE(WaitUntil([&] { return networkLine() == "  ENet listening (1 connection)"; }, Generous))
      << server.Output();
  client.reset();
  EXPECT_TRUE(WaitUntil([&] { return networkLine() == "  ENet listening"; }, Generous)) << server.Output();
}

// A port another socket holds as the server starts has its listener end at
// once. No client ever disconnects; the listener comes back once the port is
// free, the status rebuilds also looking at it.
TEST_F(ServerProcessTest, StatusRestartsAListenerThatEnded) {
  TSocket holder;
  ASSERT_EQ(holder.Listen(ServerPorts[1], 1), ErrorSuccess);
  // Started without waiting for its ports, as that connects to each of
  // them and so ends connections.
  Server = std::make_unique<TServerProcess>(std::vector<std::string>{"--headless", "--status"},
                                            TServerProcess::TEnvironment{{"KAVUSB_SIM", std::nullopt}});
  ASSERT_TRUE(Server->Started());
  // By the second rebuild the port's listener has long found it held.
  ASSERT_TRUE(WaitUntil([&] { return Rebuilds(Server->Output()).size() >= 2; }, Generous)) << Server->Errors();
  holder.Close();
  std::unique_ptr<TChunkClient> client;
  ASSERT_TRUE(WaitUntil(
      [&] {
        client = std::make_unique<TChunkClient>(ServerPorts[1]);
        return client->Connected();
      },
      Generous));
  ExpectStatusReply(Exchange(*client, "OKOK?"), "OKOK.", 0);
}

// Status lines written to a reader that has gone must not take the server
// down with them: it serves on and still ends in order.
TEST_F(ServerProcessTest, StatusForAReaderThatHasGoneLeavesTheServerServing) {
  auto& server = Start({"--headless", "--status"}, std::nullopt, TServerProcess::TOutput::ReaderGone);
  // The loop answers only once the first status lines were written.
  TChunkClient client(ServerPorts[0]);
  ExpectStatusReply(Exchange(client, "OKOK?"), "OKOK.", 0);

  ASSERT_TRUE(server.Signal(SIGTERM));
  EXPECT_EQ(server.WaitForExit(Generous), 0) << server.Errors();
}

class ServerSignalTest : public ServerProcessTest, public testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(SigtermAndSigint, ServerSignalTest, testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Sigterm" : "Sigint"; });

TEST_P(ServerSignalTest, EndsCleanlyWithClientsConnectedAndStreaming) {
  auto& server = Start({"--headless"}, std::nullopt);
  std::vector<std::unique_ptr<TChunkClient>> clients;
  for (uint16_t port : ServerPorts) {
    clients.push_back(std::make_unique<TChunkClient>(port));
    ASSERT_TRUE(clients.back()->Connected());
  }
  TChunkClient& input = *clients[0];
  ASSERT_TRUE(input.Send("WFREQ", {{"Hz", Int32Value(1000000)}}));
  ASSERT_TRUE(input.Send("GOCLR"));
  ASSERT_TRUE(clients[3]->Send("GOGO."));
  ExpectStatusReply(Exchange(input, "OKOK?"), "OKOK.", 0);
  ExpectStatusReply(Exchange(*clients[3], "OKOK?"), "OKOK.", 0);

  ASSERT_TRUE(server.Signal(GetParam()));
  EXPECT_EQ(server.WaitForExit(Generous), 0) << server.Errors();
  for (auto& client : clients) EXPECT_TRUE(WaitUntil([&] { return client->PeerClosed(); }, Generous));
  // In order: the main loop ends before the port servers go.
  EXPECT_TRUE(WaitUntil(
      [&] { return server.Errors().ends_with("ZelnorServer: stopping\nZelnorServer: stopped\n"); }, Generous))
      << server.Errors();
}

// The service's program links no window toolkit: offered a display and a Qt
// platform, without --headless, it still serves, and no Qt library is ever
// mapped into it.
TEST_F(ServerProcessTest, NeverLoadsAWindowToolkitEvenWhereADisplayIsOffered) {
  TServerProcess server({}, {{"KAVUSB_SIM", std::nullopt}, {"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", ":0"}});
  ASSERT_TRUE(server.WaitForPorts(Generous)) << server.Errors();
  std::ifstream maps("/proc/" + std::to_string(server.Pid()) + "/maps");
  ASSERT_TRUE(maps.is_open());
  std::string line;
  size_t mapped = 0;
  while (std::getline(maps, line)) {
    ++mapped;
    EXPECT_EQ(line.find("libQt6"), std::string::npos) << line;
  }
  EXPECT_GT(mapped, 0u);
}

TEST(ServerCommandLineTest, UnknownOptionIsAnErrorWithTheUsage) {
  TServerProcess server({"--frobnicate"}, {});
  EXPECT_EQ(server.WaitForExit(Generous), 2);
  EXPECT_TRUE(WaitUntil([&] { return server.Errors().find("Usage: ZelnorServer") != std::string::npos; }, Generous))
      << server.Errors();
  EXPECT_NE(server.Errors().find("ZelnorServer: unknown option '--frobnicate'"), std::string::npos);
}

TEST(ServerCommandLineTest, AConnectionBoundThatIsNoWholeNumberIsRefused) {
  const std::vector<std::vector<std::string>> refused = {
      {"--max-connections"}, {"--max-connections", "0"}, {"--max-connections=12x"}, {"--max-connections=16777217"}};
  for (const std::vector<std::string>& arguments : refused) {
    TServerProcess server(arguments, {});
    EXPECT_EQ(server.WaitForExit(Generous), 2) << arguments.back();
    EXPECT_TRUE(WaitUntil([&] { return server.Errors().find("Usage: ZelnorServer") != std::string::npos; }, Generous));
    EXPECT_TRUE(server.Errors().starts_with(
        "ZelnorServer: option '--max-connections' needs a whole number from 1 to 16777216\n"))
        << server.Errors();
  }
}

TEST(ServerCommandLineTest, ARetryIntervalOutsideItsRangeIsRefused) {
  const std::vector<std::vector<std::string>> refused = {{"--device-retry-interval"},
                                                         {"--device-retry-interval", "9"},
                                                         {"--device-retry-interval=1s"},
                                                         {"--device-retry-interval=3600001"}};
  for (const std::vector<std::string>& arguments : refused) {
    TServerProcess server(arguments, {});
    EXPECT_EQ(server.WaitForExit(Generous), 2) << arguments.back();
    EXPECT_TRUE(WaitUntil([&] { return server.Errors().find("Usage: ZelnorServer") != std::string::npos; }, Generous));
    EXPECT_TRUE(server.Errors().starts_with(
        "ZelnorServer: option '--device-retry-interval' needs a whole number from 10 to 3600000\n"))
        << server.Errors();
  }
}

TEST(ServerCommandLineTest, HelpAndVersionPrintAndExit) {
  TServerProcess help({"--help"}, {});
  EXPECT_EQ(help.WaitForExit(Generous), 0);
  TServerProcess version({"--version"}, {});
  EXPECT_EQ(version.WaitForExit(Generous), 0);
  // The readers have seen the end of both outputs once the processes are gone.
  EXPECT_TRUE(WaitUntil([&] { return help.Output().find("--status") != std::string::npos; }, Generous));
  EXPECT_TRUE(WaitUntil([&] { return version.Output() == "ZelnorServer " ZELNOR_VERSION "\n"; }, Generous))
      << version.Output();
}

}  // namespace
