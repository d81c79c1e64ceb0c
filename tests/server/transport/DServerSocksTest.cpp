#include "server/transport/DServerSocks.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "chunks/DIFFChunks.h"
#include "platform/PlainMainLoop.h"
#include "support/LoopRunner.h"
#include "support/ProcessResources.h"
#include "support/TestPeer.h"

using namespace zelnor;

namespace {

constexpr uint32_t Generous = 20000;

// A message framed as chunks are on the stream: 4 tag bytes, the body length
// as 32 bits little-endian, then the body.
std::string Framed(const std::string& tag, const std::string& body) {
  std::string message = tag.substr(0, 4);
  uint32_t length = static_cast<uint32_t>(body.size());
  for (int shift = 0; shift < 32; shift += 8) message.push_back(static_cast<char>((length >> shift) & 0xFF));
  return message + body;
}

struct TEvent {
  char Kind;  // 'C'onnect, 'R'ead, 'D'isconnect
  TDSSServerClient* Connection;
  std::string Bytes;
  bool OnMainThread;
  bool Listed;  // the connection was in GetConnections during the handler
};

class DServerSocksTest : public testing::Test {
protected:
  void SetUp() override {
    Server->OnConnect = [this](TDServerSock& sender, TDSSServerClient& connection) {
      Record('C', sender, connection, {});
    };
    Server->OnRead = [this](TDServerSock& sender, TDSSServerClient& connection) {
      std::string bytes;
      if (TakeOnRead) {
        bytes = connection.TakeReceived();
        connection.Handled(bytes.size(), 0);
      }
      Record('R', sender, connection, std::move(bytes));
      if (OnReadAlso) OnReadAlso(connection);
    };
    Server->OnDisconnect = [this](TDServerSock& sender, TDSSServerClient& connection) {
      Record('D', sender, connection, connection.TakeReceived());
    };
  }

  // The handlers record into this fixture, so the server goes first.
  void TearDown() override { Server.reset(); }

  void Record(char kind, TDServerSock& sender, TDSSServerClient& connection, std::string bytes) {
    auto listed = sender.GetConnections();
    Events.push_back({kind, &connection, std::move(bytes), Loop.IsMainThread(),
                      std::find(listed.begin(), listed.end(), &connection) != listed.end()});
  }

  uint16_t Listen() {
    Server->SetPort(0);
    Server->StartListening();
    EXPECT_TRUE(RunUntil([&] { return Server->ListeningPort() != 0; }));
    return Server->ListeningPort();
  }

  bool RunUntil(const std::function<bool()>& condition) { return RunLoopUntil(Loop, condition, Generous); }

  int Count(char kind, TDSSServerClient* connection = nullptr) {
    return static_cast<int>(std::count_if(Events.begin(), Events.end(), [&](const TEvent& event) {
      return event.Kind == kind && (connection == nullptr || event.Connection == connection);
    }));
  }

  std::vector<TDSSServerClient*> ConnectionsInEventOrder() {
    std::vector<TDSSServerClient*> connections;
    for (const TEvent& event : Events)
      if (event.Kind == 'C') connections.push_back(event.Connection);
    return connections;
  }

  // Every byte handed over for connection, in order.
  std::string BytesFrom(TDSSServerClient* connection) {
    std::string bytes;
    for (const TEvent& event : Events)
      if (event.Connection == connection) bytes += event.Bytes;
    return bytes;
  }

  TPlainMainLoop Loop;
  std::unique_ptr<TDServerSock> Server = std::make_unique<TDServerSock>(Loop);
  std::vector<TEvent> Events;
  bool TakeOnRead = true;
  std::function<void(TDSSServerClient&)> OnReadAlso;
};

TEST_F(DServerSocksTest, PortInUseEndsTheListenerWith1201ThenReapGivesMinusOne) {
  EXPECT_EQ(Server->ReapListener(), -1);
  TSocket holder;
  ASSERT_EQ(holder.Listen(0, 5), ErrorSuccess);
  Server->SetPort(holder.LocalPort());
  Server->StartListening();
  int32_t code = -1;
  EXPECT_TRUE(RunUntil([&] {
    if (code == -1) code = Server->ReapListener();
    return code != -1;
  }));
  EXPECT_EQ(code, ErrorConnectionUnavail);
  EXPECT_FALSE(Server->HasListener());
  EXPECT_EQ(Server->ReapListener(), -1);

  holder.Close();
  Server->StartListening();
  EXPECT_TRUE(RunUntil([&] { return Server->ListeningPort() != 0; }));
  EXPECT_EQ(Server->ReapListener(), -1);
  EXPECT_TRUE(Server->HasListener());
}

TEST_F(DServerSocksTest, EachConnectionIsAnnouncedBeforeItsFirstRead) {
  uint16_t port = Listen();
  TTestPeer first(port);
  TTestPeer second(port);
  ASSERT_TRUE(first.Send("one") && second.Send("two"));
  ASSERT_TRUE(RunUntil([&] { return Count('R') >= 2 && Server->GetConnections().size() == 2; }));
  auto connections = ConnectionsInEventOrder();
  ASSERT_EQ(connections.size(), 2u);
  for (TDSSServerClient* connection : connections) {
    auto announced = std::find_if(Events.begin(), Events.end(), [&](const TEvent& e) { return e.Connection == connection; });
    EXPECT_EQ(announced->Kind, 'C');
    EXPECT_FALSE(announced->Listed) << "a connection is listed only once OnConnect has run";
  }
  std::vector<std::string> received = {BytesFrom(connections[0]), BytesFrom(connections[1])};
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received, (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(std::all_of(Events.begin(), Events.end(), [](const TEvent& e) { return e.OnMainThread; }));
}

// Receive calls return arbitrary pieces of the stream; cutting by declared
// length must find every message whole and in order, whatever the pieces.
TEST_F(DServerSocksTest, MessagesAreCutWholeAcrossAndWithinReceives) {
  std::string pending;
  std::vector<std::string> cut;
  OnReadAlso = [&](TDSSServerClient&) {
    pending += Events.back().Bytes;
    for (std::string message; !(message = SplitChunk(pending)).empty();) cut.push_back(message);
  };
  uint16_t port = Listen();
  TTestPeer peer(port);
  std::string first = Framed("RREQL", "");
  std::string second = Framed("WDATA", std::string(3000, 'x'));
  std::string third = Framed("WFREQ", "abc");

  ASSERT_TRUE(peer.Send(first.substr(0, 5)));
  ASSERT_TRUE(RunUntil([&] { return Count('R') == 1; }));
  EXPECT_TRUE(cut.empty()) << "a split message waits for its second part";

  ASSERT_TRUE(peer.Send(first.substr(5) + second + third));
  ASSERT_TRUE(RunUntil([&] { return cut.size() == 3; }));
  EXPECT_EQ(cut, (std::vector<std::string>{first, second, third}));
  EXPECT_TRUE(pending.empty());
}

TEST_F(DServerSocksTest, RepliesArriveWholeAndInOrderThoughSentInParts) {
  uint16_t port = Listen();
  // Each reply is far larger than the socket buffers, so sends are partial.
  std::vector<std::string> replies = {std::string(3 << 20, 'a'), std::string(3 << 20, 'b'), "c"};
  TTestPeer peer(port);
  ASSERT_TRUE(RunUntil([&] { return Server->GetConnections().size() == 1; }));
  TDSSServerClient* connection = Server->GetConnections()[0];
  for (const std::string& reply : replies) connection->Send(reply);
  connection->Send("");
  std::string expected = replies[0] + replies[1] + replies[2];
  ASSERT_TRUE(WaitUntil([&] { return peer.ReceivedSize() >= expected.size(); }, Generous));
  EXPECT_TRUE(peer.Received() == expected);
}

TEST_F(DServerSocksTest, PeerClosingEndsTheConnectionWithOneDisconnectAfterTheLastRead) {
  TakeOnRead = false;
  uint16_t port = Listen();
  TTestPeer peer(port);
  ASSERT_TRUE(peer.Send("last words"));
  ASSERT_TRUE(RunUntil([&] { return Count('R') == 1; }));
  peer.Close();
  ASSERT_TRUE(RunUntil([&] { return Count('D') == 1; }));
  ASSERT_TRUE(RunUntil([&] {
    auto connections = Server->GetConnections();
    return connections.size() == 1 && connections[0]->HasEnded();
  }));
  EXPECT_EQ(Events.back().Kind, 'D');
  EXPECT_EQ(Events.back().Bytes, "last words") << "bytes not yet taken survive the end";
  EXPECT_EQ(Count('D'), 1);
}

TEST_F(DServerSocksTest, PeerClosingWhileRepliesAreQueuedEndsWithoutWaitingOnTheNetwork) {
  uint16_t port = Listen();
  auto peer = std::make_unique<TTestPeer>(port, TTestPeer::TReading::DoNotRead);
  ASSERT_TRUE(RunUntil([&] { return Server->GetConnections().size() == 1; }));
  TDSSServerClient* connection = Server->GetConnections()[0];
  for (int reply = 0; reply < 2; ++reply) connection->Send(std::string(16 << 20, 'r'));
  peer.reset();
  ASSERT_TRUE(RunUntil([&] { return connection->HasEnded(); }));
  EXPECT_EQ(Count('D'), 1);
  Server->ReapConnections();
  EXPECT_TRUE(Server->GetConnections().empty());
}

TEST_F(DServerSocksTest, ReapingFreesEndedConnectionsAndMovesTheLastIntoTheGap) {
  uint16_t port = Listen();
  std::vector<std::unique_ptr<TTestPeer>> peers;
  for (int index = 0; index < 3; ++index) {
    peers.push_back(std::make_unique<TTestPeer>(port));
    ASSERT_TRUE(RunUntil([&] { return Server->GetConnections().size() == peers.size(); }));
  }
  auto before = Server->GetConnections();
  peers[0].reset();
  ASSERT_TRUE(RunUntil([&] { return before[0]->HasEnded(); }));
  EXPECT_EQ(Server->GetConnections().size(), 3u) << "ended connections stay until reaped";
  Server->ReapConnections();
  EXPECT_EQ(Server->GetConnections(), (std::vector<TDSSServerClient*>{before[2], before[1]}));
}

TEST_F(DServerSocksTest, HandlerErrorsAreSwallowedAndTheConnectionGoesOn) {
  OnReadAlso = [](TDSSServerClient&) { throw std::runtime_error("handler failed"); };
  uint16_t port = Listen();
  TTestPeer peer(port);
  ASSERT_TRUE(peer.Send("a"));
  ASSERT_TRUE(RunUntil([&] { return Count('R') == 1; }));
  ASSERT_TRUE(peer.Send("b"));
  ASSERT_TRUE(RunUntil([&] { return Count('R') == 2; }));
  EXPECT_EQ(Count('D'), 0);
}

// While the main thread is busy the accept thread waits in the hand-off of
// one connection; the others of a burst wait in the listening socket's
// queue. One the queue cannot hold repeats its handshake after a second, then
// after three more, and so on, and cannot connect while the main thread
// stays busy.
TEST_F(DServerSocksTest, ABurstOfConnectionsWaitsInTheQueueWhileTheMainThreadIsBusy) {
  constexpr int Burst = 32;
  uint16_t port = Listen();
  std::vector<TSocket> clients(Burst);
  std::atomic<int> connected{0};
  std::thread connecting([&] {
    for (TSocket& client : clients)
      if (client.Connect(LoopbackAddress(), port) == ErrorSuccess) ++connected;
  });
  EXPECT_TRUE(WaitUntil([&] { return connected == Burst; }, Generous)) << connected << " connected";
  EXPECT_TRUE(RunUntil([&] { return Count('C') == Burst && Server->GetConnections().size() == Burst; }));
  connecting.join();
}

// A peer that sends requests without reading its replies must be cut off once
// its queued replies reach the bound, while other peers are served as usual.
TEST_F(DServerSocksTest, PeerThatNeverReadsIsCutOffAtTheBoundWhileOthersAreServed) {
  constexpr size_t ReplySize = 1 << 20;
  std::string request = Framed("RREQL", "");
  std::map<TDSSServerClient*, std::string> pending;
  OnReadAlso = [&](TDSSServerClient& connection) {
    pending[&connection] += Events.back().Bytes;
    while (!SplitChunk(pending[&connection]).empty()) connection.Send(std::string(ReplySize, 'p'));
  };
  uint16_t port = Listen();
  TTestPeer flooder(port, TTestPeer::TReading::DoNotRead);
  ASSERT_TRUE(RunUntil([&] { return Server->GetConnections().size() == 1; }));
  TDSSServerClient* flooding = Server->GetConnections()[0];
  TTestPeer polite(port);
  std::string requests;
  for (size_t count = 0; count < MaxQueuedSendBytes / ReplySize + 8; ++count) requests += request;
  ASSERT_TRUE(flooder.Send(requests));

  for (size_t round = 1; round <= 5; ++round) {
    ASSERT_TRUE(polite.Send(request));
    ASSERT_TRUE(RunUntil([&] { return polite.ReceivedSize() == round * ReplySize; }));
  }
  ASSERT_TRUE(RunUntil([&] { return flooding->HasEnded(); }));
  EXPECT_EQ(Count('D', flooding), 1);
  polite.Send(request);
  EXPECT_TRUE(RunUntil([&] { return polite.ReceivedSize() == 6 * ReplySize; }));
  EXPECT_FALSE(polite.PeerClosed());
}

// A peer sending faster than its owner handles is held back by TCP flow
// control: the connection stops reading at the read-ahead instead of
// buffering or cutting the peer off, and every byte arrives once the owner
// handles what it took.
TEST_F(DServerSocksTest, PeerSendingFasterThanTheOwnerHandlesWaitsAtTheReadAhead) {
  // Well beyond what the system's socket buffers on both sides take.
  constexpr size_t Flood = 48u << 20;
  TakeOnRead = false;
  uint16_t port = Listen();
  TTestPeer peer(port);
  std::atomic<size_t> sent{0};
  std::thread flood([&] {
    const std::string block(1 << 16, 'f');
    while (sent < Flood && peer.Send(block)) sent += block.size();
  });
  ASSERT_TRUE(RunUntil([&] { return Server->GetConnections().size() == 1; }));
  TDSSServerClient* connection = Server->GetConnections()[0];
  const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  RunUntil([&] { return std::chrono::steady_clock::now() > settled; });
  std::string held = connection->TakeReceived();
  EXPECT_LE(held.size(), ReadAheadBytes);
  EXPECT_LT(sent.load(), Flood);
  EXPECT_EQ(Count('D'), 0);

  size_t handedOver = held.size();
  OnReadAlso = [&](TDSSServerClient&) {
    handedOver += Events.back().Bytes.size();
    Events.back().Bytes.clear();
  };
  TakeOnRead = true;
  connection->Handled(held.size(), 0);
  EXPECT_TRUE(RunUntil([&] { return handedOver == Flood; })) << handedOver;
  EXPECT_EQ(Count('D'), 0);
  EXPECT_FALSE(connection->HasEnded());
  peer.Close();
  flood.join();
}

TEST_F(DServerSocksTest, DestroyingWithLiveClientsAndABlockedAcceptFreesEverything) {
  // A sanitizer runtime starts a helper thread of its own with the first
  // thread of the process; have it started before counting.
  std::thread([] {}).join();
  int descriptors = CountOpenDescriptors();
  int threads = CountThreads();
  uint16_t port = Listen();
  std::vector<std::unique_ptr<TTestPeer>> peers;
  for (int index = 0; index < 3; ++index) peers.push_back(std::make_unique<TTestPeer>(port));
  ASSERT_TRUE(RunUntil([&] { return Server->GetConnections().size() == 3; }));
  for (auto& peer : peers) peer->Send("pending");
  Server.reset();
  EXPECT_EQ(Count('D'), 3);
  for (auto& peer : peers) EXPECT_TRUE(WaitUntil([&] { return peer->PeerClosed(); }, Generous));
  peers.clear();
  EXPECT_EQ(CountOpenDescriptors(), descriptors);
  EXPECT_TRUE(WaitUntil([&] { return CountThreads() == threads; }, Generous));
}

// Runs in a child process at a thread limit that leaves room for `spare` new
// threads: a connection whose threads cannot all be created is closed, and
// the next one is served once threads can be had again. The exit code names
// the first step that failed.
int ServeAtTheThreadLimit(int spare) {
  constexpr uid_t Unprivileged = 54321;  // a user that runs nothing else
  rlimit limit{};
  if (getrlimit(RLIMIT_NPROC, &limit) != 0 || setresuid(Unprivileged, Unprivileged, Unprivileged) != 0) return 10;
  TPlainMainLoop loop;
  TDServerSock server(loop);
  int events = 0;
  server.OnConnect = [&](TDServerSock&, TDSSServerClient&) { ++events; };
  server.OnRead = [&](TDServerSock&, TDSSServerClient&) { ++events; };
  server.SetPort(0);
  server.StartListening();
  if (!RunLoopUntil(loop, [&] { return server.ListeningPort() != 0; }, Generous)) return 11;

  rlimit tight = limit;
  tight.rlim_cur = static_cast<rlim_t>(CountThreads() + spare);
  if (setrlimit(RLIMIT_NPROC, &tight) != 0) return 12;
  TSocket refused;
  if (refused.Connect(LoopbackAddress(), server.ListeningPort()) != ErrorSuccess) return 13;
  char byte;
  if (refused.Recv(&byte, 1) > 0) return 14;

  if (setrlimit(RLIMIT_NPROC, &limit) != 0) return 15;
  TSocket served;
  if (served.Connect(LoopbackAddress(), server.ListeningPort()) != ErrorSuccess || served.Send("x", 1) != 1) return 16;
  // The accept thread lists a connection only after starting it, so its
  // first read may be handled before it is listed.
  if (!RunLoopUntil(loop, [&] { return events == 2 && server.GetConnections().size() == 1; }, Generous)) return 17;
  return server.ReapListener() == -1 ? 0 : 18;
}

class ThreadLimit : public testing::TestWithParam<int> {};

TEST_P(ThreadLimit, ConnectionWhoseThreadsCannotBeCreatedIsClosedAndTheListenerGoesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user under a thread limit";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(ServeAtTheThreadLimit(GetParam())), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(NoThreadOrOnlyOne, ThreadLimit, testing::Values(0, 1));

}  // namespace
