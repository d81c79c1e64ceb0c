// A port's counters as its "RSTAT" answer reports them, through real TCP
// connections, on scripted devices.
#include <string>

#include "PortServerFixture.h"
#include "chunks/DIFFBytes.h"
#include "chunks/PortCountsChunk.h"
#include "protocol/Tags.h"

using namespace zelnor;

namespace {

using TOp = TScriptedDevice::TOp;

// Adds to the port fixture one helper that reads a port's counters the way a client does.
class PortCountsTest : public PortServerFixture {
protected:
  // Sends the counters request and decodes the reply; a missing reply or one that does not decode
  // fails the test but still returns zeroed counts, so the caller's checks run on and report
  // values instead of dereferencing nothing.
  TPortCounts AskCounts(TChunkClient& client) {
    auto reply = Exchange(client, zelnor::protocol::Tags::AskCounts);
    EXPECT_NE(reply, nullptr);
    if (!reply) return {};
    std::optional<TPortCounts> counts = ReadPortCounts(*reply);
    EXPECT_TRUE(counts.has_value()) << "answered " << reply->Tag();
    return counts.value_or(TPortCounts{});
  }
};

TEST_F(PortCountsTest, InputCountsItsPacketsBytesAndTheFailedTransferThatEndsIt) {
  MakePort(TPortKind::Input);
  ServeRequests();
  auto client = Connect();
  // Two packets in six samples, then a transfer that fails.
  Device.QueueInput("G1G10G");
  // A second transfer with no samples and status 1167; the counts below expect that status back
  // and one device failure.
  Device.QueueInput("", 1167);
  Server->StartStreaming();
  // Waits until both queued transfers were played and the streaming loop stopped by itself.
  ASSERT_TRUE(RunUntil([&] { return Device.FramesPlayed() && !Server->Running(); }));

  TPortCounts counts = AskCounts(*client);
  EXPECT_EQ(counts.Status, 1167u);
  EXPECT_FALSE(counts.Working);
  EXPECT_EQ(counts.Queued, 2);
  EXPECT_EQ(counts.Packets, 2u);
  // Twelve device bytes for the six samples of the first transfer.
  EXPECT_EQ(counts.DeviceBytes, 12u);
  EXPECT_EQ(counts.DeviceFailures, 1u);
  EXPECT_EQ(PacketsDropped(counts), 0u);
  // The one request counted is the counters request itself, so it is counted before its answer is
  // built.
  EXPECT_EQ(counts.Requests, 1u);
}

TEST_F(PortCountsTest, OutputCountsEveryPacketItsFullQueuePushesOut) {
  constexpr int32_t extra = 3;
  constexpr int32_t writes = MaxQueuedPackets + extra;
  MakePort(TPortKind::Output);
  ServeRequests();
  auto client = Connect();

  // The output loop is not started, so every packet stays queued.
  for (int32_t index = 0; index < writes; ++index) ASSERT_TRUE(client->Send("WDATA", {}, "xy"));
  ASSERT_TRUE(client->Send(zelnor::protocol::Tags::AskCounts));
  // Every write gets a reply, and the counters request one more.
  ASSERT_TRUE(RunUntil([&] { return client->RepliesWaiting() >= static_cast<size_t>(writes) + 1; }));
  for (int32_t index = 0; index < writes; ++index) client->TakeReply();

  auto reply = client->TakeReply();
  ASSERT_NE(reply, nullptr);
  std::optional<TPortCounts> counts = ReadPortCounts(*reply);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->QueueFullDrops, static_cast<uint64_t>(extra));
  EXPECT_EQ(counts->Queued, MaxQueuedPackets);
  EXPECT_EQ(counts->Packets, 0u) << "nothing written to the device yet";
  EXPECT_EQ(counts->Requests, static_cast<uint64_t>(writes) + 1);
  // The decoded wire answer equals the server's own reading, so no field is lost on the way.
  EXPECT_EQ(*counts, Server->ReadCounts());
}

TEST_F(PortCountsTest, AClientCutOffAtItsBoundIsCounted) {
  MakePort(TPortKind::Input);
  ServeRequests();
  auto greedy = Connect();
  // A request whose declared body no reader accepts can never be served.
  std::string prefix = TChunkClient::Request("WDATA")->SaveToString().substr(0, 4);
  AppendUInt32(prefix, static_cast<uint32_t>(MaxChunkBodyLength + 1));
  ASSERT_TRUE(greedy->SendRaw(prefix));
  ASSERT_TRUE(RunUntil([&] { return greedy->PeerClosed(); }));

  auto watcher = Connect();
  TPortCounts counts = AskCounts(*watcher);
  // Both connections were accepted; only the first was cut off.
  EXPECT_EQ(counts.ConnectionsCutOff, 1u);
  EXPECT_EQ(counts.ConnectionsAccepted, 2u);
}

}  // namespace
