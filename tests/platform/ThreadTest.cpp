/*
 * Tests the thread wrapper's life cycle through two subclasses, one whose body counts passes until
 * termination is asked for and one whose body throws: the body runs only after Start, Start
 * succeeds once, Rerun succeeds only after the body returned and clears the termination request,
 * and an exception ends only that thread.
 */
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/Clock.h"

using namespace zelnor;

namespace {

class CountingThread : public TThread {
public:
  ~CountingThread() override {
    // Terminate comes before WaitFor because the body's loop ends only when Terminated() turns
    // true; a test may leave the thread running, and this stops it before Passes is destroyed.
    Terminate();
    WaitFor();
  }
  std::atomic<int> Passes{0};

protected:
  void Execute() override {
    while (!Terminated()) {
      ++Passes;
      SleepMs(1);
    }
  }
};

class ThrowingThread : public TThread {
public:
  ~ThrowingThread() override { WaitFor(); }

protected:
  void Execute() override { throw std::runtime_error("body failed"); }
};

TEST(Thread, DoesNotRunUntilStarted) {
  CountingThread thread;
  SleepMs(20);
  EXPECT_EQ(thread.Passes.load(), 0);
  EXPECT_FALSE(thread.HasEnded());
}

TEST(Thread, StartsOnceAndStopsOnTerminate) {
  CountingThread thread;
  ASSERT_TRUE(thread.Start());
  EXPECT_FALSE(thread.Start());
  while (thread.Passes.load() == 0) SleepMs(1);
  EXPECT_FALSE(thread.HasEnded());
  thread.Terminate();
  thread.WaitFor();
  EXPECT_TRUE(thread.HasEnded());
  // Passes read after WaitFor must not grow: an unchanged count 10 ms later shows the body has
  // really stopped.
  int passes = thread.Passes.load();
  SleepMs(10);
  EXPECT_EQ(thread.Passes.load(), passes);
}

// Run again only once its body has returned, with the termination request
// that ended it cleared.
TEST(Thread, RerunsOnlyAfterItsBodyReturned) {
  CountingThread thread;
  EXPECT_FALSE(thread.Rerun()) << "never started";
  ASSERT_TRUE(thread.Start());
  EXPECT_FALSE(thread.Rerun()) << "still running";
  thread.Terminate();
  while (!thread.HasEnded()) SleepMs(1);
  const int passes = thread.Passes.load();
  ASSERT_TRUE(thread.Rerun());
  EXPECT_FALSE(thread.Terminated());
  EXPECT_FALSE(thread.HasEnded());
  while (thread.Passes.load() == passes) SleepMs(1);
}

TEST(Thread, WaitForWithoutStartReturns) {
  CountingThread thread;
  thread.WaitFor();
  EXPECT_FALSE(thread.Started());
}

TEST(Thread, FailingBodyEndsOnlyThatThread) {
  ThrowingThread thread;
  ASSERT_TRUE(thread.Start());
  thread.WaitFor();
  EXPECT_TRUE(thread.HasEnded());
}

}  // namespace
