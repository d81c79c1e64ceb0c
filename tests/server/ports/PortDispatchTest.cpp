// How requests are cut from the clients' input and taken in turn: one per
// client per call, clients in list order. The tests call ProcessRequests
// themselves; the loop only delivers the transport's events.
#include <string>
#include <thread>
#include <vector>

#include "PortServerFixture.h"
#include "server/ports/PortLimits.h"

using namespace zelnor;

namespace {

// Each test makes an input port but starts no request serving, so nothing is taken from the
// clients' input until a test calls ProcessRequests; the queued packets then show, by how many are
// left, how many read requests were served.
class PortDispatchTest : public PortServerFixture {
protected:
  void SetUp() override {
    MakePort(TPortKind::Input);
    // The bytes of one bare "RREQ?" request, sent whole, twice in a row or cut in pieces.
    ReadOldest = TChunkClient::Request("RREQ?")->SaveToString();
  }

  // Clients connected one after another, so that they are listed in order.
  std::vector<std::unique_ptr<TChunkClient>> ConnectInOrder(size_t count) {
    std::vector<std::unique_ptr<TChunkClient>> clients;
    for (size_t index = 0; index < count; ++index) {
      clients.push_back(Connect());
      // Waiting until the server lists each client before connecting the next is what sets the
      // list order the tests depend on.
      EXPECT_TRUE(RunUntil([&] { return Server->ClientCount() == index + 1; }));
    }
    return clients;
  }

  bool ArrivedAtServer(size_t bytes) {
    // Waits for an exact count of bytes received but not yet cut into requests, so a test calls
    // ProcessRequests only once all it sent is in.
    return RunUntil([&] { return Server->UnhandledBytes() == bytes; });
  }

  // The payload of the client's next reply, once it is in.
  std::string NextPayload(TChunkClient& client) {
    EXPECT_TRUE(RunUntil([&] { return client.RepliesWaiting() >= 1; }));
    auto reply = client.TakeReply();
    // "(none)" makes a missing reply fail the payload check with a readable value.
    return reply ? reply->Payload() : "(none)";
  }

  void QueuePackets(std::initializer_list<const char*> packets) {
    // All packets share one stamp; these tests check only payloads and the order they go out in.
    for (const char* bytes : packets) Server->FIFO().Push(Packet(bytes, 1.0));
  }

  std::string ReadOldest;
};

TEST_F(PortDispatchTest, RequestsArrivingTogetherAreHandledInConsecutiveCalls) {
  QueuePackets({"p1", "p2", "p3"});
  auto clients = ConnectInOrder(1);
  ASSERT_TRUE(clients[0]->SendRaw(ReadOldest + ReadOldest));
  ASSERT_TRUE(ArrivedAtServer(2 * ReadOldest.size()));

  // One call takes one request from the client: three packets become two, and the second request
  // still waits.
  Server->ProcessRequests();
  EXPECT_EQ(Server->FIFO().Count(), 2);
  EXPECT_TRUE(Server->Pending());
  Server->ProcessRequests();
  EXPECT_EQ(Server->FIFO().Count(), 1);
  EXPECT_TRUE(Server->Pending()) << "cleared only by a call that finds nothing";
  Server->ProcessRequests();
  EXPECT_FALSE(Server->Pending());
  EXPECT_EQ(NextPayload(*clients[0]), "p1");
  EXPECT_EQ(NextPayload(*clients[0]), "p2");
}

TEST_F(PortDispatchTest, OneCallServesEveryClientOnceInListOrder) {
  QueuePackets({"p1", "p2", "p3", "p4"});
  auto clients = ConnectInOrder(3);
  // The last listed client sends first and twice; order is the list's.
  ASSERT_TRUE(clients[2]->SendRaw(ReadOldest + ReadOldest));
  ASSERT_TRUE(clients[0]->SendRaw(ReadOldest));
  ASSERT_TRUE(clients[1]->SendRaw(ReadOldest));
  ASSERT_TRUE(ArrivedAtServer(4 * ReadOldest.size()));

  // Four requests from three clients: one call serves one from each, leaving one of the four
  // packets and the second request of the last client.
  Server->ProcessRequests();
  EXPECT_EQ(Server->FIFO().Count(), 1);
  EXPECT_EQ(NextPayload(*clients[0]), "p1");
  EXPECT_EQ(NextPayload(*clients[1]), "p2");
  EXPECT_EQ(NextPayload(*clients[2]), "p3");
}

TEST_F(PortDispatchTest, ARequestInTwoPiecesWaitsForItsSecondPiece) {
  QueuePackets({"p1"});
  auto clients = ConnectInOrder(1);
  ASSERT_TRUE(clients[0]->SendRaw(ReadOldest.substr(0, 5)));
  ASSERT_TRUE(ArrivedAtServer(5));

  // Five bytes are not a whole request, so the call takes nothing and clears Pending.
  Server->ProcessRequests();
  EXPECT_FALSE(Server->Pending());
  EXPECT_EQ(Server->FIFO().Count(), 1);

  ASSERT_TRUE(clients[0]->SendRaw(ReadOldest.substr(5)));
  ASSERT_TRUE(RunUntil([&] { return Server->Pending(); }));
  Server->ProcessRequests();
  EXPECT_EQ(NextPayload(*clients[0]), "p1");
  EXPECT_EQ(Server->UnhandledBytes(), 0u);
}

TEST_F(PortDispatchTest, ABareEightByteChunkIsOneRequest) {
  auto clients = ConnectInOrder(1);
  std::string bare = TChunkClient::Request("CLEAR")->SaveToString();
  // Four bytes of tag word and four of body length, with no body.
  ASSERT_EQ(bare.size(), 8u);
  ASSERT_TRUE(clients[0]->SendRaw(bare));
  ASSERT_TRUE(ArrivedAtServer(8));

  Server->ProcessRequests();
  EXPECT_EQ(Server->UnhandledBytes(), 0u);
  // The clear reached the device once, so the eight bytes made one whole request.
  EXPECT_EQ(Device.CallCount(TScriptedDevice::TOp::ClearFIFO), 1u);
}

TEST_F(PortDispatchTest, WhenTheFirstClientLeavesTheLastTakesItsPlace) {
  QueuePackets({"p1", "p2"});
  auto clients = ConnectInOrder(3);
  clients[0]->Close();
  ASSERT_TRUE(RunUntil([&] { return Server->ClientCount() == 2; }));
  EXPECT_TRUE(DisconnectPending);

  ASSERT_TRUE(clients[1]->SendRaw(ReadOldest));
  ASSERT_TRUE(clients[2]->SendRaw(ReadOldest));
  ASSERT_TRUE(ArrivedAtServer(2 * ReadOldest.size()));
  Server->ProcessRequests();
  // With the first client gone, the last moved into its place, so the list is now the third client
  // then the second, and the third gets the oldest packet.
  EXPECT_EQ(NextPayload(*clients[2]), "p1");
  EXPECT_EQ(NextPayload(*clients[1]), "p2");
}

TEST_F(PortDispatchTest, AClientThatLeavesTakesItsUnhandledRequestsWithIt) {
  QueuePackets({"p1"});
  auto clients = ConnectInOrder(1);
  ASSERT_TRUE(clients[0]->SendRaw(ReadOldest));
  ASSERT_TRUE(ArrivedAtServer(ReadOldest.size()));
  clients[0]->Close();
  ASSERT_TRUE(RunUntil([&] { return Server->ClientCount() == 0; }));

  // Its request left with it: the packet is still queued.
  Server->ProcessRequests();
  EXPECT_EQ(Server->FIFO().Count(), 1);
}

TEST_F(PortDispatchTest, DataFromAConnectionWithoutARecordMakesOne) {
  QueuePackets({"p1"});
  auto clients = ConnectInOrder(1);
  // The record goes as if the connection had ended; the connection lives on.
  // The socket lists a connection only after its connect event.
  ASSERT_TRUE(RunUntil([&] { return Server->Socket().GetConnections().size() == 1; }));
  auto connections = Server->Socket().GetConnections();
  // Removes the server's record of the client while its TCP connection stays open.
  Server->ClientDisconnected(Server->Socket(), *connections[0]);
  ASSERT_EQ(Server->ClientCount(), 0u);

  ASSERT_TRUE(clients[0]->SendRaw(ReadOldest));
  // The new data makes a new record, which holds the request.
  ASSERT_TRUE(RunUntil([&] { return Server->ClientCount() == 1 && Server->UnhandledBytes() == ReadOldest.size(); }));
  Server->ProcessRequests();
  EXPECT_EQ(NextPayload(*clients[0]), "p1");
}

TEST_F(PortDispatchTest, AClientDeclaringAnUnservableRequestIsDisconnectedAtOnce) {
  auto clients = ConnectInOrder(2);
  std::string header = ReadOldest.substr(0, 4) + Int32Value(static_cast<int32_t>(MaxChunkBodyLength + 1));
  ASSERT_TRUE(clients[0]->SendRaw(header));
  // The connection is closed once the header arrives, with no call to ProcessRequests, and its
  // bytes are not kept.
  EXPECT_TRUE(RunUntil([&] { return clients[0]->PeerClosed() && Server->ClientCount() == 1; }));
  EXPECT_EQ(Server->UnhandledBytes(), 0u);

  // A long request behind a served one is caught once it reaches the front.
  ASSERT_TRUE(clients[1]->SendRaw(ReadOldest + header));
  ASSERT_TRUE(ArrivedAtServer(ReadOldest.size() + header.size()));
  // The over-long header waits behind a request that can be served, so the connection stays open
  // for now.
  EXPECT_FALSE(clients[1]->PeerClosed());
  // This call serves the read and then finds the over-long header at the front.
  Server->ProcessRequests();
  EXPECT_TRUE(RunUntil([&] { return clients[1]->PeerClosed() && Server->ClientCount() == 0; }));
}

TEST_F(PortDispatchTest, ALargestRequestIsStillServed) {
  // Replaces the input port made in SetUp with an output port, which accepts writes.
  Server.reset();
  MakePort(TPortKind::Output);
  auto clients = ConnectInOrder(1);
  std::string payload(MaxChunkBodyLength, 'w');
  // From a thread of its own: the loop must run to take the bytes in.
  std::thread sender([&] { EXPECT_TRUE(clients[0]->Send("WDATA", {}, payload)); });
  // Eight header bytes plus a body of exactly MaxChunkBodyLength.
  bool arrived = RunUntil([&] { return Server->UnhandledBytes() == 8 + payload.size(); });
  // Joined before asserting, so the sender thread never outlives the test body.
  sender.join();
  ASSERT_TRUE(arrived);
  Server->ProcessRequests();
  ASSERT_TRUE(RunUntil([&] { return clients[0]->RepliesWaiting() == 1; }));
  EXPECT_EQ(clients[0]->TakeReply()->GetHeader("Bytes"), Int32Value(MaxChunkBodyLength));
  EXPECT_FALSE(clients[0]->PeerClosed());
}

}  // namespace
