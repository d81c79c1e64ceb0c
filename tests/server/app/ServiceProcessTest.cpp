// The server program as a service runs it: the listen address, the
// readiness notice to a service manager and the event log on standard
// error. Each test that starts a server runs in a network namespace of its
// own.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "NotifySocket.h"
#include "ServerProcess.h"
#include "platform/Clock.h"
#include "platform/HostAddress.h"
#include "platform/Socket.h"
#include "support/ChunkClient.h"
#include "support/NetNamespace.h"
#include "support/ProcessResources.h"

using namespace zelnor;

namespace {

constexpr uint32_t Generous = 30000;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

bool Connects(uint32_t address, uint16_t port) {
  TSocket probe;
  return probe.Connect(address, port) == ErrorSuccess;
}

class ServiceProcessTest : public testing::Test {
protected:
  void SetUp() override {
    if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
  }
};

// 127.0.0.2 is another address of this machine, on the loopback interface.
struct TListenCase {
  const char* Name;
  std::vector<std::string> Arguments;
  bool SecondAddressServed;
};

// Each case's name in CTest's test names.
void PrintTo(const TListenCase& listen, std::ostream* out) {
  *out << listen.Name;
}

class ListenAddressTest : public ServiceProcessTest, public testing::WithParamInterface<TListenCase> {};

INSTANTIATE_TEST_SUITE_P(
    Addresses, ListenAddressTest,
    testing::Values(TListenCase{"Default", {"--headless"}, true},
                    TListenCase{"Loopback", {"--headless", "--listen", "127.0.0.1"}, false},
                    TListenCase{"HostName", {"--headless", "--listen=localhost"}, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_P(ListenAddressTest, ServesOnItsAddressOnly) {
  TServerProcess server(GetParam().Arguments, {});
  ASSERT_TRUE(server.WaitForPorts(Generous)) << server.Errors();
  const uint32_t second = ParseIPv4Text("127.0.0.2");
  for (uint16_t port : ServerPorts) {
    SCOPED_TRACE(port);
    EXPECT_EQ(Connects(second, port), GetParam().SecondAddressServed);
    TChunkClient client(port);
    ASSERT_TRUE(client.Send("OKOK?"));
    EXPECT_TRUE(WaitUntil([&] { return client.RepliesWaiting() == 1; }, Generous));
  }
}

struct TRefusedCase {
  const char* Name;
  std::vector<std::string> Arguments;
  std::string Line;
};

void PrintTo(const TRefusedCase& refused, std::ostream* out) {
  *out << refused.Name;
}

class RefusedAddressTest : public testing::TestWithParam<TRefusedCase> {};

// 192.0.2.1 is reserved for documentation: no interface has it.
INSTANTIATE_TEST_SUITE_P(
    Addresses, RefusedAddressTest,
    testing::Values(
        TRefusedCase{"NotLocal",
                     {"--listen", "192.0.2.1"},
                     "ZelnorServer: cannot listen on 192.0.2.1: not an address of this machine"},
        TRefusedCase{"UnknownHost",
                     {"--headless", "--listen", "no-such-host.invalid"},
                     "ZelnorServer: cannot listen on 'no-such-host.invalid': not an IPv4 address, nor a host name "
                     "with one"},
        TRefusedCase{"NotAnAddress",
                     {"--listen=256.1.2.3"},
                     "ZelnorServer: cannot listen on '256.1.2.3': not an IPv4 address, nor a host name with one"},
        TRefusedCase{"Empty", {"--listen="}, "ZelnorServer: cannot listen on '': not an IPv4 address, nor a host name "
                                             "with one"},
        TRefusedCase{"MetricsNotLocal",
                     {"--headless", "--metrics", "192.0.2.1:9464"},
                     "ZelnorServer: metrics: cannot listen on 192.0.2.1: not an address of this machine"},
        TRefusedCase{"MetricsWithoutPort",
                     {"--metrics=127.0.0.1"},
                     "ZelnorServer: metrics address '127.0.0.1' is not ADDRESS:PORT"},
        TRefusedCase{"Multicast",
                     {"--headless", "--listen", "224.0.0.1"},
                     "ZelnorServer: cannot listen on 224.0.0.1: a multicast address"},
        TRefusedCase{"MetricsMulticast",
                     {"--headless", "--metrics", "239.1.2.3:9464"},
                     "ZelnorServer: metrics: cannot listen on 239.1.2.3: a multicast address"},
        TRefusedCase{"MetricsOnTheOutputPort",
                     {"--headless", "--metrics", "127.0.0.1:60672"},
                     "ZelnorServer: metrics address '127.0.0.1:60672': the device ports (60688, 60689, 60690 and "
                     "60672) are not free for it"},
        TRefusedCase{"MetricsOnAnInputPort",
                     {"--headless", "--metrics=localhost:60690"},
                     "ZelnorServer: metrics address 'localhost:60690': the device ports (60688, 60689, 60690 and "
                     "60672) are not free for it"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_P(RefusedAddressTest, ExitsWithStatus2AndOneLine) {
  TServerProcess server(GetParam().Arguments, {});
  EXPECT_EQ(server.WaitForExit(Generous), 2);
  EXPECT_TRUE(WaitUntil([&] { return server.Errors() == GetParam().Line + "\n"; }, Generous)) << server.Errors();
}

TEST(ServerCommandLineTest, ASecondMetricsAddressIsAnErrorWithTheUsage) {
  TServerProcess server({"--headless", "--metrics", "127.0.0.1:9464", "--metrics=127.0.0.1:9465"}, {});
  EXPECT_EQ(server.WaitForExit(Generous), 2);
  EXPECT_TRUE(WaitUntil([&] { return server.Errors().find("Usage: ZelnorServer") != std::string::npos; }, Generous));
  EXPECT_EQ(Lines(server.Errors()).front(), "ZelnorServer: option '--metrics' given more than once");
}

TEST(ServerCommandLineTest, ListenWithoutAnAddressIsAnErrorWithTheUsage) {
  TServerProcess server({"--headless", "--listen"}, {});
  EXPECT_EQ(server.WaitForExit(Generous), 2);
  EXPECT_TRUE(WaitUntil([&] { return server.Errors().find("Usage: ZelnorServer") != std::string::npos; }, Generous));
  EXPECT_EQ(Lines(server.Errors()).front(), "ZelnorServer: option '--listen' needs an address");
}

TEST(ServerCommandLineTest, AMetricsPortThatCannotBeServedStopsTheServerWithStatus1) {
  if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
  constexpr uint16_t MetricsPort = 9464;
  TSocket holder;
  ASSERT_EQ(holder.Listen(LoopbackAddress(), MetricsPort, 1), ErrorSuccess);
  TServerProcess server({"--headless", "--metrics", "127.0.0.1:" + std::to_string(MetricsPort)}, {});
  EXPECT_EQ(server.WaitForExit(Generous), 1);
  EXPECT_NE(server.Errors().find("cannot bind to 127.0.0.1:9464"), std::string::npos) << server.Errors();
}

// A service stop must not wait on the metrics page's HTTP server, whose
// listening thread looks for a stop only between waits of two seconds: right
// after a scrape the server still ends well within a second.
TEST_F(ServiceProcessTest, StopsPromptlyWithTheMetricsPage) {
  constexpr uint32_t PromptStopMs = 1000;
  TServerProcess server({"--headless", "--metrics", "127.0.0.1:9464"}, {});
  ASSERT_TRUE(server.WaitForPorts(Generous)) << server.Errors();
  ASSERT_TRUE(WaitUntil([&] { return server.Errors().find("metrics at") != std::string::npos; }, Generous));
  // A connection, as a scrape makes, starts the listening thread's next wait.
  ASSERT_TRUE(Connects(LoopbackAddress(), 9464));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(server.Signal(SIGTERM));
  EXPECT_EQ(server.WaitForExit(PromptStopMs), 0) << server.Errors();
}

// Plays the service manager: readiness must wait for the last port, here
// one held by another program until a later start finds it free.
TEST_F(ServiceProcessTest, TellsReadyOnlyOnceEveryPortListensAndStoppingAtTheEnd) {
  TNotifySocket manager;
  ASSERT_TRUE(manager.Open());
  auto holder = std::make_unique<TSocket>();
  ASSERT_EQ(holder->Listen(ServerPorts[3], 1), ErrorSuccess);

  TServerProcess server({"--headless", "--status", "--listen", "127.0.0.1"}, {{"NOTIFY_SOCKET", manager.Address()}});
  const std::string downLine = "ZelnorServer: output (port 60672): not listening";
  ASSERT_TRUE(WaitUntil([&] { return server.Errors().find(downLine) != std::string::npos; }, Generous))
      << server.Errors();
  // Past several starts that find the port still held.
  EXPECT_EQ(manager.Receive(1500), std::nullopt);

  holder.reset();
  auto ready = manager.Receive(Generous);
  ASSERT_TRUE(ready.has_value()) << server.Errors();
  EXPECT_EQ(*ready, "READY=1\nSTATUS=Listening on 127.0.0.1");
  for (uint16_t port : ServerPorts) EXPECT_TRUE(Connects(LoopbackAddress(), port)) << port;

  ASSERT_TRUE(server.Signal(SIGTERM));
  EXPECT_EQ(manager.Receive(Generous), "STOPPING=1");
  EXPECT_EQ(server.WaitForExit(Generous), 0);
  auto lines = Lines(server.Errors());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), downLine), 1) << server.Errors();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ZelnorServer: output (port 60672): listening"), 1)
      << server.Errors();
}

// No status view and no client: the housekeeping tick alone finds the port
// free and readiness follows within seconds, the outage told in one line
// and its end in another.
TEST_F(ServiceProcessTest, APortHeldAtTheStartListensSoonAfterItIsFreedAndReadinessFollows) {
  constexpr uint32_t SoonMs = 5000;
  TNotifySocket manager;
  ASSERT_TRUE(manager.Open());
  auto holder = std::make_unique<TSocket>();
  ASSERT_EQ(holder->Listen(ServerPorts[0], 1), ErrorSuccess);

  TServerProcess server({"--headless", "--listen", "127.0.0.1"}, {{"NOTIFY_SOCKET", manager.Address()}});
  const std::string downLine = "ZelnorServer: input 0 (port 60688): not listening";
  ASSERT_TRUE(WaitUntil([&] { return server.Errors().find(downLine) != std::string::npos; }, Generous))
      << server.Errors();
  // Long enough for the waits between starts to have grown to their longest.
  SleepMs(3000);
  EXPECT_EQ(manager.Receive(0), std::nullopt);

  holder.reset();
  const auto freed = std::chrono::steady_clock::now();
  auto ready = manager.Receive(Generous);
  const auto readyAfter = std::chrono::steady_clock::now() - freed;
  ASSERT_TRUE(ready.has_value()) << server.Errors();
  EXPECT_EQ(*ready, "READY=1\nSTATUS=Listening on 127.0.0.1");
  EXPECT_LE(readyAfter, std::chrono::milliseconds(SoonMs)) << server.Errors();
  EXPECT_TRUE(Connects(LoopbackAddress(), ServerPorts[0]));

  ASSERT_TRUE(server.Signal(SIGTERM));
  EXPECT_EQ(server.WaitForExit(Generous), 0);
  auto lines = Lines(server.Errors());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), downLine), 1) << server.Errors();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ZelnorServer: input 0 (port 60688): listening"), 1)
      << server.Errors();
}

// Each event once, in order, however many status ticks pass: the start,
// every device as first seen, the ports listening, a device that fails while
// streaming, and the shutdown.
TEST_F(ServiceProcessTest, LogsEachEventOnce) {
  // A device that fails every transfer from its 50th on would come back and
  // fail again each retry interval; kept out, it is told once. Advertising's
  // line depends on whether this machine runs Avahi, so it is left out.
  TServerProcess server({"--headless", "--status", "--no-device-recovery", "--no-advertise"},
                        {{"KAVUSB_SIM", "00A5ED10,fail=frame:31@50;00A5ED11;00A5ED00,fail=open:5"}});
  ASSERT_TRUE(server.WaitForPorts(Generous)) << server.Errors();
  // The watch notices the ports on its own tick, which a loaded machine may
  // delay past the first accepted connection; the stream starts after it.
  const std::string listeningLine = "ZelnorServer: listening on every local address, ports 60688, 60689, 60690, 60672";
  ASSERT_TRUE(WaitUntil([&] { return server.Errors().find(listeningLine) != std::string::npos; }, Generous))
      << server.Errors();
  TChunkClient input(ServerPorts[0]);
  ASSERT_TRUE(input.Send("WFREQ", {{"Hz", Int32Value(1000000)}}));
  ASSERT_TRUE(input.Send("GOCLR"));
  const std::string faultLine = "ZelnorServer: input 0 (port 60688): device not working (status 31)";
  ASSERT_TRUE(WaitUntil([&] { return server.Errors().find(faultLine) != std::string::npos; }, Generous))
      << server.Errors();
  // Two more ticks of the status view and of the watch.
  SleepMs(2500);
  ASSERT_TRUE(server.Signal(SIGTERM));
  ASSERT_EQ(server.WaitForExit(Generous), 0);

  const std::vector<std::string> expected = {
      "ZelnorServer: version " ZELNOR_VERSION " starting; ports listen on every local address",
      "ZelnorServer: warning: the ports listen on every address and take every host that reaches them, without "
      "authentication; give --listen 127.0.0.1 for this machine alone, or --allow with the clients' networks",
      "ZelnorServer: input 0 (port 60688): device working",
      "ZelnorServer: input 1 (port 60689): device working",
      "ZelnorServer: input 2 (port 60690): no device (status 2): the device library has none tagged 00A5ED12",
      "ZelnorServer: output (port 60672): device not working (status 5)",
      listeningLine,
      faultLine,
      "ZelnorServer: stopping",
      "ZelnorServer: stopped",
  };
  EXPECT_TRUE(WaitUntil([&] { return Lines(server.Errors()) == expected; }, Generous)) << server.Errors();
}

// One bad item of the simulated devices' setting (a recording that is not
// there) leaves the library without devices: its own line says why, and the
// line of every port says that it has no device and which it wants.
TEST_F(ServiceProcessTest, LogsWhichPortsAreLeftWithoutADeviceAndWhy) {
  TServerProcess server({"--headless", "--listen", "127.0.0.1", "--no-advertise"},
                        {{"KAVUSB_SIM", "00A5ED10,replay=missing.pcap;00A5ED11;00A5ED12;00A5ED00"}});
  ASSERT_TRUE(server.WaitForPorts(Generous)) << server.Errors();
  const std::string listeningLine = "ZelnorServer: listening on 127.0.0.1, ports 60688, 60689, 60690, 60672";
  ASSERT_TRUE(WaitUntil([&] { return server.Errors().find(listeningLine) != std::string::npos; }, Generous))
      << server.Errors();

  const std::vector<std::string> lines = Lines(server.Errors());
  ASSERT_EQ(lines.size(), 7u) << server.Errors();
  // The library's own line, naming the item.
  EXPECT_TRUE(lines[1].starts_with("KAVUSB_SIM: ")) << lines[1];
  EXPECT_NE(lines[1].find("missing.pcap"), std::string::npos) << lines[1];
  const std::vector<std::string> portLines(lines.begin() + 2, lines.end() - 1);
  const std::vector<std::string> expected = {
      "ZelnorServer: input 0 (port 60688): no device (status 2): the device library has none tagged 00A5ED10",
      "ZelnorServer: input 1 (port 60689): no device (status 2): the device library has none tagged 00A5ED11",
      "ZelnorServer: input 2 (port 60690): no device (status 2): the device library has none tagged 00A5ED12",
      "ZelnorServer: output (port 60672): no device (status 2): the device library has none tagged 00A5ED00",
  };
  EXPECT_EQ(portLines, expected);
}

}  // namespace
