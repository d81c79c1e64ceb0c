// The server core in process on a scripted device, on the fixed ports (in a
// network namespace of its own).
#include "server/app/ServUnit.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/PlainMainLoop.h"
#include "platform/Socket.h"
#include "server/ports/KavUSBDevice.h"
#include "support/ChunkClient.h"
#include "support/LoopRunner.h"
#include "support/NetNamespace.h"
#include "support/ProcessResources.h"
#include "support/ScriptedDevice.h"

using namespace zelnor;

namespace {

using TOp = TScriptedDevice::TOp;
constexpr uint32_t Generous = 20000;
constexpr uint16_t Ports[] = {60688, 60689, 60690, 60672};

class ServUnitTest : public testing::Test {
protected:
  void SetUp() override {
    if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
    for (uint32_t index = 0; index < ServerCount; ++index) Device.AddDevice(PortLayout[index].Tag, index);
    Unit = std::make_unique<TServUnit>(Loop, Device);
    ASSERT_TRUE(RunUntil([&] {
      for (size_t index = 0; index < ServerCount; ++index)
        if (Unit->Server(index).Socket().ListeningPort() != Ports[index]) return false;
      return true;
    }));
  }
  void TearDown() override {
    Unit.reset();
    DisconnectPending = false;
  }

  bool RunUntil(const std::function<bool()>& condition) { return RunLoopUntil(Loop, condition, Generous); }

  TPlainMainLoop Loop;
  TScriptedDevice Device;
  std::unique_ptr<TServUnit> Unit;
};

TEST_F(ServUnitTest, BindsThreeInputsThenTheOutputEachOnItsTagsPort) {
  auto lookups = Device.Calls(TOp::GetDevice);
  auto opens = Device.Calls(TOp::Open);
  ASSERT_EQ(lookups.size(), 4u);
  ASSERT_EQ(opens.size(), 4u);
  const std::vector<std::vector<uint8_t>> tags = {
      {0x10, 0xED, 0xA5, 0}, {0x11, 0xED, 0xA5, 0}, {0x12, 0xED, 0xA5, 0}, {0x00, 0xED, 0xA5, 0}};
  for (size_t index = 0; index < ServerCount; ++index) {
    EXPECT_EQ(lookups[index].Bytes, tags[index]);
    EXPECT_EQ(opens[index].Flag, index < 3);
    EXPECT_EQ(Unit->Server(index).IsInput(), index < 3);
  }
  for (uint16_t port : Ports) {
    TChunkClient client(port);
    ASSERT_TRUE(client.Connected()) << port;
    ASSERT_TRUE(client.Send("OKOK?"));
    EXPECT_TRUE(RunUntil([&] { return client.RepliesWaiting() == 1; })) << port;
    EXPECT_EQ(client.TakeReply()->Tag(), "OKOK.");
  }
}

TEST_F(ServUnitTest, IdleStepRepeatsWhileAPortHasRequestsLeft) {
  TChunkClient client(Ports[1]);
  std::string twice = TChunkClient::Request("OKOK?")->SaveToString();
  ASSERT_TRUE(client.SendRaw(twice + twice));
  // No idle step runs while the test drives the loop by hand.
  Loop.SetIdleHandler({});
  ASSERT_TRUE(RunUntil([&] { return Unit->Server(1).UnhandledBytes() == 2 * twice.size(); }));

  bool done = true;
  Unit->AppIdle(done);
  EXPECT_FALSE(done) << "a second request waits";
  done = true;
  Unit->AppIdle(done);
  EXPECT_FALSE(done) << "a port stays pending until a call finds nothing";
  done = true;
  Unit->AppIdle(done);
  EXPECT_TRUE(done);
  EXPECT_TRUE(RunUntil([&] { return client.RepliesWaiting() == 2; }));
}

TEST_F(ServUnitTest, DisconnectionsLeadToListenerChecksThatFreeEndedConnections) {
  TDServerSock& socket = Unit->Server(3).Socket();
  auto first = std::make_unique<TChunkClient>(Ports[3]);
  auto second = std::make_unique<TChunkClient>(Ports[3]);
  ASSERT_TRUE(RunUntil([&] { return socket.GetConnections().size() == 2; }));
  auto liveConnections = [&] {
    auto listed = socket.GetConnections();
    return std::count_if(listed.begin(), listed.end(), [](TDSSServerClient* each) { return !each->HasEnded(); });
  };

  // The check this disconnection brings may come before the connection's
  // threads have ended, and then leaves it listed; so only once they have
  // does the next disconnection decide the matter.
  first.reset();
  ASSERT_TRUE(RunUntil([&] { return Unit->Server(3).ClientCount() == 1 && liveConnections() == 1; }));
  EXPECT_TRUE(RunUntil([&] { return !DisconnectPending; })) << "the idle step took the flag down";
  second.reset();
  EXPECT_TRUE(RunUntil([&] { return socket.GetConnections().size() <= 1; }));
}

// A port whose listener could not bind is restarted by the listener check
// that a disconnection on any other port brings.
TEST(ServUnitListenerTest, ADisconnectionAnywhereRestartsAnEndedListener) {
  if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(Ports[2]);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  TPlainMainLoop loop;
  TScriptedDevice device;
  auto unit = std::make_unique<TServUnit>(loop, device);
  // Port 2's listener must have met the taken port before it is freed.
  ASSERT_TRUE(RunLoopUntil(loop, [&] { return unit->Server(0).Socket().ListeningPort() == Ports[0]; }, Generous));
  ASSERT_TRUE(RunLoopUntil(loop, [&] { return unit->Server(2).Socket().ListenerEnded(); }, Generous));
  close(holder);
  {
    TSocket probe;
    EXPECT_NE(probe.Connect(LoopbackAddress(), Ports[2]), ErrorSuccess) << "nothing listens there yet";
  }

  // Each disconnection on port 0 leads to one check of every port; once the
  // failed listener has ended, the next check starts it again. Connections
  // are made one at a time, each handled before the next, since the loop
  // does not run while this thread connects.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Generous);
  bool restarted = false;
  while (!restarted && std::chrono::steady_clock::now() < deadline) {
    auto leaving = std::make_unique<TChunkClient>(Ports[0]);
    ASSERT_TRUE(RunLoopUntil(loop, [&] { return unit->Server(0).ClientCount() == 1; }, Generous));
    leaving.reset();
    ASSERT_TRUE(RunLoopUntil(loop, [&] { return unit->Server(0).ClientCount() == 0 && !DisconnectPending; }, Generous));
    TSocket probe;
    restarted = probe.Connect(LoopbackAddress(), Ports[2]) == ErrorSuccess;
  }
  EXPECT_TRUE(restarted);
  unit.reset();
  DisconnectPending = false;
}

// On the simulated devices, which refuse a stream opened twice (status 170):
// a server set made after another one in the same process finds every
// device free, also when no client ever started a stream.
TEST(ServUnitDeviceTest, ASecondServerSetFindsTheDevicesFree) {
  if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
  unsetenv("KAVUSB_SIM");
  TPlainMainLoop loop;
  TKavUSBDevice device;
  for (int round = 1; round <= 2; ++round) {
    TServUnit unit(loop, device);
    for (size_t index = 0; index < ServerCount; ++index) {
      EXPECT_TRUE(unit.Server(index).Working()) << "round " << round << ", port " << index;
      EXPECT_EQ(unit.Server(index).Status(), 0u) << "round " << round << ", port " << index;
    }
  }
}

TEST_F(ServUnitTest, ShutdownFreesThePortsInIndexOrder) {
  std::vector<std::unique_ptr<TChunkClient>> clients;
  for (uint16_t port : Ports) {
    clients.push_back(std::make_unique<TChunkClient>(port));
    ASSERT_TRUE(clients.back()->Send("GOGO."));
  }
  ASSERT_TRUE(RunUntil([&] {
    for (size_t index = 0; index < ServerCount; ++index)
      if (!Unit->Server(index).Running()) return false;
    return true;
  }));

  Unit.reset();
  auto closes = Device.Calls(TOp::Close);
  ASSERT_EQ(closes.size(), 4u);
  for (uint32_t index = 0; index < ServerCount; ++index) EXPECT_EQ(closes[index].DeviceIndex, index);
  for (auto& client : clients) EXPECT_TRUE(WaitUntil([&] { return client->PeerClosed(); }, Generous));
}

}  // namespace
