/*
 * Checks TSemaphore. A release past the maximum, or of zero or fewer, fails and leaves the count
 * alone. A zero wait only tests the count, timed waits end near their time-out, and one release of
 * several wakes every waiter.
 */
#include "platform/Semaphore.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>

#include "platform/Clock.h"

using namespace zelnor;

namespace {

TEST(Semaphore, ReleaseBeyondMaximumFailsWithoutEffect) {
  // Count 1 of a maximum of 2: one release reaches 2, and both the next release and a release of 5
  // would pass it, so they are refused and exactly two zero waits succeed.
  TSemaphore semaphore(1, 2);
  EXPECT_TRUE(semaphore.Release());
  EXPECT_FALSE(semaphore.Release());
  EXPECT_FALSE(semaphore.Release(5));
  EXPECT_EQ(semaphore.Count(), 2);
  EXPECT_TRUE(semaphore.Wait(0));
  EXPECT_TRUE(semaphore.Wait(0));
  EXPECT_FALSE(semaphore.Wait(0));
}

long VoluntarySwitchesOfThisThread() {
  rusage usage{};
  // RUSAGE_THREAD limits the count to the calling thread, so switches made by other threads do not
  // count.
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// A zero wait on an empty semaphore only tests the count: a thread that went
// to sleep in the kernel, however briefly, would count a voluntary switch.
TEST(Semaphore, ZeroWaitTestsWithoutEverSleeping) {
  constexpr int Waits = 1000;
  TSemaphore semaphore(0, 1);
  long before = VoluntarySwitchesOfThisThread();
  for (int i = 0; i < Waits; ++i) ASSERT_FALSE(semaphore.Wait(0));
  // Fewer than one switch per ten waits; a wait that slept would add at least one each.
  EXPECT_LT(VoluntarySwitchesOfThisThread() - before, Waits / 10);
}

TEST(Semaphore, ZeroAndNegativeReleasesFail) {
  TSemaphore semaphore(0, 10);
  EXPECT_FALSE(semaphore.Release(0));
  EXPECT_FALSE(semaphore.Release(-1));
  EXPECT_EQ(semaphore.Count(), 0);
}

TEST(Semaphore, WaitTimesOutAfterAboutItsTimeOut) {
  TSemaphore semaphore(0, 1);
  uint32_t start = GetTickCountMs();
  EXPECT_FALSE(semaphore.Wait(50));
  uint32_t elapsed = GetTickCountMs() - start;
  EXPECT_GE(elapsed, 45u);
  EXPECT_LT(elapsed, 1000u);
}

TEST(Semaphore, InfiniteWaitEndsOnRelease) {
  TSemaphore semaphore(0, 1);
  std::thread releaser([&] {
    SleepMs(20);
    semaphore.Release();
  });
  EXPECT_TRUE(semaphore.Wait(InfiniteWait));
  releaser.join();
}

TEST(Semaphore, MultipleReleaseWakesEveryWaiter) {
  TSemaphore semaphore(0, 3);
  std::vector<std::thread> waiters;
  std::atomic<int> woken{0};
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (semaphore.Wait(5000)) ++woken;
    });
  // The pause gives the three threads time to start waiting before a single release of 3 wakes
  // them all.
  SleepMs(20);
  EXPECT_TRUE(semaphore.Release(3));
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken.load(), 3);
}

}  // namespace
