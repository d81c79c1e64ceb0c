// Many connections handing their events to one main thread at once: every
// request answered, in order per connection, from the idle step as the port
// servers answer; connections ending, and the server going, while hand-offs
// wait to be served.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <functional>
#include <vector>

#include "chunks/DIFFChunks.h"
#include "platform/PlainMainLoop.h"
#include "server/transport/DServerSocks.h"
#include "support/LoopRunner.h"
#include "support/ProcessResources.h"
#include "support/TestPeer.h"

using namespace zelnor;

namespace {

constexpr uint32_t Generous = 30000;

// A framed message whose body is the request's number on its connection.
std::string Numbered(const char* tag, uint32_t number) {
  std::string message(tag, 4);
  for (uint32_t value : {4u, number})
    for (int shift = 0; shift < 32; shift += 8) message.push_back(static_cast<char>((value >> shift) & 0xFF));
  return message;
}

// Receives exactly length bytes; false when the connection ended first.
bool ReceiveExactly(TSocket& socket, std::string& bytes, size_t length) {
  bytes.assign(length, '\0');
  for (size_t have = 0; have < length;) {
    const int64_t received = socket.Recv(bytes.data() + have, length - have);
    if (received <= 0) return false;
    have += static_cast<size_t>(received);
  }
  return true;
}

// Answers as a port server does: the read event moves the bytes to the
// connection's buffer and wakes the loop; the idle step cuts every whole
// request and queues its reply, the same number under another tag.
class TEchoServer {
public:
  explicit TEchoServer(TPlainMainLoop& loop) : FLoop(loop), FServer(std::make_unique<TDServerSock>(loop)) {
    FServer->OnRead = [this](TDServerSock&, TDSSServerClient& connection) {
      FBuffers[&connection] += connection.TakeReceived();
      FLoop.WakeUp();
    };
    FServer->OnDisconnect = [this](TDServerSock&, TDSSServerClient& connection) { FBuffers.erase(&connection); };
    FLoop.SetIdleHandler([this](bool&) { AnswerAll(); });
    FServer->SetPort(0);
    FServer->StartListening();
  }
  ~TEchoServer() {
    Stop();
    FLoop.SetIdleHandler({});
  }

  TDServerSock& Server() { return *FServer; }
  // Ends every connection, so that a client still waiting for a reply
  // returns, and the listener.
  void Stop() { FServer.reset(); }

private:
  void AnswerAll() {
    for (auto& [connection, buffer] : FBuffers) {
      size_t handled = 0;
      for (std::string request; !(request = SplitChunk(buffer)).empty();) {
        handled += request.size();
        connection->Send("REPL" + request.substr(4));
      }
      if (handled > 0) connection->Handled(handled, 0);
    }
  }

  TPlainMainLoop& FLoop;
  std::map<TDSSServerClient*, std::string> FBuffers;
  std::unique_ptr<TDServerSock> FServer;
};

struct TLoad {
  const char* Name;
  int Clients;
  int Requests;
  // Requests each client keeps in flight.
  int InFlight;
};

void PrintTo(const TLoad& load, std::ostream* out) {
  *out << load.Name;
}

class ConcurrentHandOffs : public testing::TestWithParam<TLoad> {};

// Each client checks that its replies come back in its own order, none lost,
// none of another's; the clients start together so that their hand-offs
// meet at the main thread.
TEST_P(ConcurrentHandOffs, EveryConnectionGetsEachReplyInItsOrder) {
  const TLoad load = GetParam();
  TPlainMainLoop loop;
  TEchoServer echo(loop);
  ASSERT_TRUE(RunLoopUntil(loop, [&] { return echo.Server().ListeningPort() != 0; }, Generous));
  const uint16_t port = echo.Server().ListeningPort();
  std::atomic<int> ready{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> clients;
  for (int client = 0; client < load.Clients; ++client)
    clients.emplace_back([&] {
      TSocket socket;
      const bool connected = socket.Connect(LoopbackAddress(), port) == ErrorSuccess && socket.SetNoDelay();
      ++ready;
      while (ready.load() < load.Clients) std::this_thread::yield();
      std::string reply;
      for (int sent = 0, answered = 0; connected && answered < load.Requests;) {
        for (; sent < load.Requests && sent - answered < load.InFlight; ++sent) {
          const std::string request = Numbered("RREQ", static_cast<uint32_t>(sent));
          if (socket.SendAll(request.data(), request.size()) != request.size()) return;
        }
        if (!ReceiveExactly(socket, reply, 12) || reply != Numbered("REPL", static_cast<uint32_t>(answered))) return;
        if (++answered == load.Requests) ++finished;
      }
    });
  const bool allAnswered = RunLoopUntil(loop, [&] { return finished.load() == load.Clients; }, Generous);
  echo.Stop();
  for (auto& client : clients) client.join();
  EXPECT_TRUE(allAnswered) << finished.load() << " of " << load.Clients << " clients got every reply in order";
}

INSTANTIATE_TEST_SUITE_P(Loads, ConcurrentHandOffs,
                         testing::Values(TLoad{"OneInTurns", 1, 2000, 1}, TLoad{"FourInTurns", 4, 1000, 1},
                                         TLoad{"ThirtyTwoInTurns", 32, 200, 1},
                                         TLoad{"ThirtyTwoPipelined", 32, 400, 16}),
                         [](const testing::TestParamInfo<TLoad>& info) { return std::string(info.param.Name); });

// Records each connection's events in order, on the main thread.
class HandOffsWaiting : public testing::Test {
protected:
  void SetUp() override {
    Server->OnRead = [this](TDServerSock&, TDSSServerClient& connection) {
      Record(connection, "R" + connection.TakeReceived());
      if (OnReadAlso) OnReadAlso();
    };
    Server->OnDisconnect = [this](TDServerSock&, TDSSServerClient& connection) {
      Record(connection, "D" + connection.TakeReceived());
    };
    Server->SetPort(0);
    Server->StartListening();
    ASSERT_TRUE(RunLoopUntil(Loop, [&] { return Server->ListeningPort() != 0; }, Generous));
  }
  void TearDown() override { Server.reset(); }

  void Record(TDSSServerClient& connection, std::string event) {
    Threads += Loop.IsMainThread() ? "" : "!";
    Events[&connection].push_back(std::move(event));
  }

  // Connects peers and waits until the server lists them all.
  void Connect(std::vector<std::unique_ptr<TTestPeer>>& peers, int count) {
    for (int index = 0; index < count; ++index)
      peers.push_back(std::make_unique<TTestPeer>(Server->ListeningPort()));
    ASSERT_TRUE(RunLoopUntil(Loop, [&] { return Server->GetConnections().size() == peers.size(); }, Generous));
  }

  // Every connection's events: its bytes in one or more reads, or with its
  // end, then exactly one end, last; what each peer sent, whole.
  void ExpectEachReadThenOneEnd(size_t connections) {
    EXPECT_EQ(Events.size(), connections);
    std::vector<std::string> received;
    for (auto& [connection, events] : Events) {
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back()[0], 'D');
      std::string bytes;
      for (const std::string& event : events) {
        EXPECT_TRUE(event[0] == 'R' || &event == &events.back()) << "an event after the end";
        bytes += event.substr(1);
      }
      received.push_back(bytes);
    }
    std::sort(received.begin(), received.end());
    for (size_t index = 0; index < received.size(); ++index)
      EXPECT_EQ(received[index], "peer " + std::to_string(index));
    EXPECT_EQ(Threads, "") << "an event ran off the main thread";
  }

  TPlainMainLoop Loop;
  std::unique_ptr<TDServerSock> Server = std::make_unique<TDServerSock>(Loop);
  std::map<TDSSServerClient*, std::vector<std::string>> Events;
  std::string Threads;
  std::function<void()> OnReadAlso;
};

constexpr int Peers = 8;
// Long enough for every peer's bytes, and its end, to reach its receive
// thread, which then waits in its hand-off.
constexpr auto BusyFor = std::chrono::milliseconds(200);

// While the main thread is held in one handler, the other peers send and
// close: their receive threads wait with the read, then reach the end once
// it is served. Each connection's read comes before its one end.
TEST_F(HandOffsWaiting, ConnectionsEndingWhileTheirReadWaitsGetTheReadThenOneEnd) {
  std::vector<std::unique_ptr<TTestPeer>> peers;
  Connect(peers, Peers + 1);
  bool held = false;
  OnReadAlso = [&] {
    if (std::exchange(held, true)) return;
    for (int index = 0; index < Peers; ++index) {
      peers[index]->Send("peer " + std::to_string(index));
      peers[index]->Close();
    }
    std::this_thread::sleep_for(BusyFor);
  };
  peers[Peers]->Send("peer " + std::to_string(Peers));
  ASSERT_TRUE(RunLoopUntil(Loop, [&] { return Events.size() == Peers + 1 && held; }, Generous));
  peers[Peers]->Close();
  ASSERT_TRUE(RunLoopUntil(
      Loop,
      [&] {
        return std::all_of(Events.begin(), Events.end(), [](const auto& each) { return each.second.back()[0] == 'D'; });
      },
      Generous));
  ExpectEachReadThenOneEnd(Peers + 1);
}

// The server goes while every connection's read waits for a main thread
// that is not running its loop: going serves them, ends every connection
// and leaves no thread behind.
TEST_F(HandOffsWaiting, ServerGoingWithReadsWaitingServesThemAndEndsEveryConnection) {
  std::thread([] {}).join();
  const int threads = CountThreads();
  std::vector<std::unique_ptr<TTestPeer>> peers;
  Connect(peers, Peers);
  for (int index = 0; index < Peers; ++index) peers[index]->Send("peer " + std::to_string(index));
  std::this_thread::sleep_for(BusyFor);
  Server.reset();
  ExpectEachReadThenOneEnd(Peers);
  for (auto& peer : peers) EXPECT_TRUE(WaitUntil([&] { return peer->PeerClosed(); }, Generous));
  peers.clear();
  // The listener, counted with the test's own threads, is gone too.
  EXPECT_TRUE(WaitUntil([&] { return CountThreads() == threads - 1; }, Generous));
}

}  // namespace
