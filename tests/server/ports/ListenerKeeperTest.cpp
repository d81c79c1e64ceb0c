// A listener whose port another socket holds, started again by the keeper on
// a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/PlainMainLoop.h"
#include "platform/Socket.h"
#include "server/ports/ListenerKeeper.h"
#include "server/ports/PortLimits.h"
#include "support/LoopRunner.h"

using namespace zelnor;

namespace {

// Upper bound handed to RunLoopUntil for each wait on the loop below; a wait that reaches it fails
// the assertion around it.
constexpr uint32_t Generous = 20000;
using std::chrono::milliseconds;

TEST(ListenerKeeperTest, StartsAHeldPortAgainAfterGrowingWaitsAsOneOutage) {
  TPlainMainLoop loop;
  auto holder = std::make_unique<TSocket>();
  // Port 0 lets the holder take any free port; the socket under test then asks for that same port,
  // so its bind fails for as long as the holder stays open.
  ASSERT_EQ(holder->Listen(LoopbackAddress(), 0, 1), ErrorSuccess);
  TDServerSock socket(loop);
  socket.SetAddress(LoopbackAddress());
  socket.SetPort(holder->LocalPort());
  socket.StartListening();
  TListenerKeeper keeper;
  const TSteadyClock::time_point start = TSteadyClock::now();
  // Runs the loop until the listener has ended, which each failed bind on the held port brings
  // about.
  auto ended = [&] { return RunLoopUntil(loop, [&] { return socket.ListenerEnded(); }, Generous); };

  // Each start after the first waits twice as long as the one before, up to
  // the longest wait.
  std::vector<TSteadyClock::time_point> starts = {start};
  // Builds seven start times: the start itself, then waits of Min, 2·Min, 4·Min, 8·Min, 16·Min and
  // 32·Min, each capped at MaxListenerRetryMs and added to the previous time.
  for (milliseconds wait{MinListenerRetryMs}; starts.size() < 7;
       wait = std::min(2 * wait, milliseconds(MaxListenerRetryMs)))
    starts.push_back(starts.back() + wait);
  for (size_t index = 0; index + 1 < starts.size(); ++index) {
    SCOPED_TRACE(index);
    ASSERT_TRUE(ended());
    // Index 0 has no earlier wait to check, so only the check at the start time itself is made.
    if (index > 0) {
      keeper.Check(socket, starts[index] - milliseconds(1));
      EXPECT_TRUE(socket.ListenerEnded()) << "started before its wait was over";
    }
    keeper.Check(socket, starts[index]);
    EXPECT_TRUE(keeper.Down());
  }
  ASSERT_TRUE(ended());
  // Freeing the held port lets the seventh start bind, ending the outage.
  holder.reset();
  keeper.Check(socket, starts.back() - milliseconds(1));
  EXPECT_TRUE(socket.ListenerEnded()) << "started before its wait was over";
  keeper.Check(socket, starts.back());
  ASSERT_TRUE(RunLoopUntil(loop, [&] { return socket.ListeningPort() != 0; }, Generous));
  // All six failed starts and the final one count as a single outage.
  keeper.Check(socket, starts.back() + milliseconds(1));
  EXPECT_FALSE(keeper.Down());
  EXPECT_EQ(keeper.Outages(), 1u);
  EXPECT_EQ(keeper.LastResult(), ErrorConnectionUnavail) << "the held port's bind";
}

}  // namespace
