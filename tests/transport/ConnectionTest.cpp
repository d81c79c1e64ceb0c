/*
 * Tests TConnection against a raw test peer over loopback. TAccepted listens on a port the system
 * picks, lets the peer connect, accepts the socket and hands it to Open. Start must come after
 * that before any event can arrive. TRecorder writes each event as one letter in arrival order, so
 * the tests can count events or check their order. The cases cover passing a receive or send
 * bound, the peer closing, and a connection opened but never started.
 */
#include "transport/Connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/ProcessResources.h"
#include "support/TestPeer.h"

namespace zelnor::transport {
namespace {

constexpr uint32_t Generous = 20000;
// Both bounds are set to this size, so that a few kilobytes pass either one.
constexpr size_t SmallBound = 4096;

// Records the events in the order they came.
class TRecorder final : public TConnectionEvents {
public:
  // The letters are R for received, E for ending, D for ended and C for a passed bound.
  void Received() override { Add('R'); }
  void Ending() override { Add('E'); }
  void Ended() override { Add('D'); }
  void PassedBound() override { Add('C'); }

  // Returns a copy under the lock, so the test can poll while events are still being added.
  std::string Log() {
    std::lock_guard guard(FLock);
    return FLog;
  }
  int Count(char kind) {
    const std::string log = Log();
    return static_cast<int>(std::count(log.begin(), log.end(), kind));
  }

private:
  void Add(char kind) {
    std::lock_guard guard(FLock);
    FLog += kind;
  }

  std::mutex FLock;
  std::string FLog;
};

// A connection accepted from a raw peer on 127.0.0.1.
struct TAccepted {
  // Events is declared before Connection, so it is built before Connection keeps a reference to
  // it. Port 0 lets the system choose a free port, which the peer then reads back through
  // LocalPort.
  explicit TAccepted(TConnectionBounds bounds) : Connection(Events, bounds) {
    EXPECT_EQ(Listener.Listen(LoopbackAddress(), 0, 4), ErrorSuccess);
    Peer = std::make_unique<TTestPeer>(Listener.LocalPort());
    TSocket accepted;
    EXPECT_TRUE(Listener.Accept(accepted));
    Opened = Connection.Open(std::move(accepted));
  }

  TSocket Listener;
  std::unique_ptr<TTestPeer> Peer;
  TRecorder Events;
  TConnection Connection;
  bool Opened = false;
};

struct TBoundCase {
  const char* Name;
  TConnectionBounds Bounds;
  // Makes the connection pass its bound, twice.
  void (*Pass)(TAccepted& accepted);
};

// The first case sends the peer four times the receive bound while nothing takes it. The second
// queues two messages, each one byte over the send bound. Both must end the connection once, be
// cut off, keep at most the bound of received bytes and close the peer's side.
TEST(Connection, APeerPassingABoundIsCutOffOnceAndTheConnectionEnds) {
  const TBoundCase cases[] = {
      {"received and not taken",
       {.MaxReceivedBytes = SmallBound, .MaxQueuedSendBytes = SmallBound},
       [](TAccepted& accepted) { accepted.Peer->Send(std::string(4 * SmallBound, 'r')); }},
      {"queued to send",
       {.MaxReceivedBytes = SmallBound, .MaxQueuedSendBytes = SmallBound},
       [](TAccepted& accepted) {
         accepted.Connection.Send(std::string(SmallBound + 1, 's'));
         accepted.Connection.Send(std::string(SmallBound + 1, 's'));
       }},
  };
  for (const TBoundCase& item : cases) {
    SCOPED_TRACE(item.Name);
    TAccepted accepted(item.Bounds);
    ASSERT_TRUE(accepted.Opened);
    accepted.Connection.Start();
    item.Pass(accepted);
    ASSERT_TRUE(WaitUntil([&] { return accepted.Connection.HasEnded(); }, Generous));
    EXPECT_TRUE(accepted.Connection.WasCutOff());
    EXPECT_EQ(accepted.Events.Count('C'), 1);
    EXPECT_EQ(accepted.Events.Count('D'), 1);
    EXPECT_LE(accepted.Connection.TakeReceived().size(), SmallBound);
    EXPECT_TRUE(WaitUntil([&] { return accepted.Peer->PeerClosed(); }, Generous));
    // Once ended, a message past the bound is refused again but reported no more.
    accepted.Connection.Send(std::string(SmallBound + 1, 's'));
    EXPECT_EQ(accepted.Events.Count('C'), 1);
  }
}

TEST(Connection, PeerClosingEndsItOnceWithoutCutOffKeepingTheBytes) {
  TAccepted accepted({.MaxReceivedBytes = SmallBound, .MaxQueuedSendBytes = SmallBound});
  ASSERT_TRUE(accepted.Opened);
  accepted.Connection.Start();
  ASSERT_TRUE(accepted.Peer->Send("last words"));
  ASSERT_TRUE(WaitUntil([&] { return accepted.Events.Count('R') >= 1; }, Generous));
  accepted.Peer->Close();
  ASSERT_TRUE(WaitUntil([&] { return accepted.Connection.HasEnded(); }, Generous));
  const std::string log = accepted.Events.Log();
  // Everything from the first E onward must be exactly "ED": one Ending, then one Ended, and
  // nothing after.
  EXPECT_EQ(log.substr(log.find('E')), "ED") << log;
  EXPECT_FALSE(accepted.Connection.WasCutOff());
  EXPECT_EQ(accepted.Connection.TakeReceived(), "last words");
}

TEST(Connection, OneOpenedButNeverStartedIsDroppedWithoutEvents) {
  // A sanitizer runtime starts a helper thread of its own with the first
  // thread of the process; have it started before counting.
  std::thread([] {}).join();
  const int threads = CountThreads();
  auto accepted = std::make_unique<TAccepted>(TConnectionBounds{.MaxReceivedBytes = SmallBound,
                                                                .MaxQueuedSendBytes = SmallBound});
  ASSERT_TRUE(accepted->Opened);
  // Join on a connection that was never started must return, with no event recorded.
  accepted->Connection.Join();
  EXPECT_EQ(accepted->Events.Log(), "");
  accepted.reset();
  // The thread count after destroying the connection must equal the count taken before it was
  // opened.
  EXPECT_EQ(CountThreads(), threads);
}

}  // namespace
}  // namespace zelnor::transport
