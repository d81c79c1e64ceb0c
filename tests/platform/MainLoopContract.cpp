/*
 * Holds the rules every TMainLoop keeps, run against each implementation through the
 * MainLoopContract fixture. Hand-offs from other threads run on the main thread one at a time, and
 * RunOnMainThread returns only once its routine has run. The idle handler is called again at once
 * while it clears done and otherwise waits; a wake-up ends that wait, timers tick on the main
 * thread, and a routine or handler that throws does not end the loop. Most tests check that their
 * TQuitGuard did not fire.
 */
#include "MainLoopContract.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Thread.h"
#include "support/ProcessResources.h"
#include "support/QuitGuard.h"

namespace zelnor {

// Lets gtest print the parameter by the factory's name.
void PrintTo(const TMainLoopFactory& factory, std::ostream* out) {
  *out << factory.Name;
}

namespace {

// The limit of 10000 given to each guard and long wait, far beyond what a passing test needs.
constexpr uint32_t Generous = 10000;

// A TThread whose body hands its routine to the loop; the destructor waits for it, so the thread
// never outlives the loop reference or the routine it holds.
class THandingThread : public TThread {
public:
  THandingThread(TMainLoop& loop, std::function<void()> routine) : FLoop(loop), FRoutine(std::move(routine)) {}
  ~THandingThread() override { WaitFor(); }

protected:
  void Execute() override { FLoop.RunOnMainThread(FRoutine); }

private:
  TMainLoop& FLoop;
  std::function<void()> FRoutine;
};

TEST_P(MainLoopContract, HandOffReturnsOnlyAfterTheRoutineRanOnTheMainThread) {
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> seenAfterReturn{false};
  std::thread reporter([&] {
    Loop->RunOnMainThread([&] {
      // The 20 ms pause means a RunOnMainThread that returned early would still find ranOnMain
      // false.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ranOnMain = Loop->IsMainThread();
    });
    seenAfterReturn = ranOnMain.load();
    // A routine that throws must neither end the loop nor stop the hand-offs; the next one still
    // runs and quits.
    Loop->RunOnMainThread([] { throw std::runtime_error("handler failed"); });
    Loop->RunOnMainThread([&] { Loop->Quit(); });
  });
  TQuitGuard guard(*Loop, Generous);
  Loop->Run();
  reporter.join();
  EXPECT_FALSE(guard.Fired);
  EXPECT_TRUE(seenAfterReturn);
}

TEST_P(MainLoopContract, HandOffsFromManyThreadsRunOneAtATimeWithTheIdleStep) {
  constexpr int Threads = 4;
  constexpr int HandOffsEach = 200;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> offMain{0};
  // ran is a plain int because it is touched only on the main thread, where routines never
  // overlap.
  int ran = 0;
  auto step = [&] {
    if (!Loop->IsMainThread()) ++offMain;
    // inside counts the steps running at once; any value other than 1 on entry means two
    // hand-offs, or a hand-off and the idle step, overlapped.
    if (++inside != 1) ++overlaps;
    std::this_thread::yield();
    --inside;
  };
  Loop->SetIdleHandler([&](bool&) { step(); });
  std::vector<std::thread> reporters;
  for (int i = 0; i < Threads; ++i)
    reporters.emplace_back([&] {
      for (int n = 0; n < HandOffsEach; ++n)
        Loop->RunOnMainThread([&] {
          step();
          // The last of the 4 * 200 = 800 hand-offs quits the loop.
          if (++ran == Threads * HandOffsEach) Loop->Quit();
        });
    });
  TQuitGuard guard(*Loop, Generous);
  Loop->Run();
  for (auto& reporter : reporters) reporter.join();
  EXPECT_FALSE(guard.Fired);
  EXPECT_EQ(ran, Threads * HandOffsEach);
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(offMain, 0);
}

// The main thread's wake-up of a reporting thread may still be under way
// when that thread has returned and ended; threads that come and go in
// bursts, each ending the moment its hand-off returns, show a wait that lives
// in the thread (under the sanitizers) or a wake-up that reaches the wrong
// thread or comes before the routine ran.
TEST_P(MainLoopContract, ThreadsEndingAsTheirHandOffsReturnEachSeeTheirOwnRoutineDone) {
  constexpr int Rounds = 50;
  constexpr int Threads = 8;
  std::atomic<int> early{0};
  std::thread launcher([&] {
    for (int round = 0; round < Rounds; ++round) {
      std::vector<std::thread> burst;
      for (int i = 0; i < Threads; ++i)
        burst.emplace_back([&, i] {
          int done = 0;
          Loop->RunOnMainThread([&] { done = i + 1; });
          // done is set by the routine on the main thread; finding i + 1 here shows that this
          // thread's own routine finished before its hand-off returned.
          if (done != i + 1) ++early;
        });
      for (auto& reporter : burst) reporter.join();
    }
    Loop->RunOnMainThread([&] { Loop->Quit(); });
  });
  TQuitGuard guard(*Loop, Generous);
  Loop->Run();
  launcher.join();
  EXPECT_FALSE(guard.Fired);
  EXPECT_EQ(early, 0);
}

TEST_P(MainLoopContract, HandOffsMadeBeforeRunAreServedOnceItRuns) {
  std::atomic<bool> returned{false};
  std::thread reporter([&] {
    Loop->RunOnMainThread([&] { Loop->Quit(); });
    returned = true;
  });
  // The loop is not running yet, so the hand-off must still be pending after 50.
  EXPECT_FALSE(WaitUntil([&] { return returned.load(); }, 50));
  TQuitGuard guard(*Loop, Generous);
  Loop->Run();
  reporter.join();
  EXPECT_FALSE(guard.Fired);
  EXPECT_TRUE(returned);
}

TEST_P(MainLoopContract, IdleRepeatsAtOnceWhileNotDoneAndThenSleeps) {
  constexpr int Repeats = 100;
  std::atomic<int> calls{0};
  Loop->SetIdleHandler([&](bool& done) {
    // done comes in true on each call; clearing it on the first 100 calls asks for another call at
    // once, so call 101 is the last until the loop quits.
    EXPECT_TRUE(done);
    if (++calls <= Repeats) done = false;
  });
  std::thread quitter([&] {
    WaitUntil([&] { return calls.load() > Repeats; }, Generous);
    // Long enough for a spinning loop to call the handler again many times.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Loop->Quit();
  });
  Loop->Run();
  quitter.join();
  EXPECT_EQ(calls, Repeats + 1);
}

TEST_P(MainLoopContract, WakeUpFromAHandlerOrAnotherThreadEndsTheWait) {
  std::atomic<int> calls{0};
  Loop->SetIdleHandler([&](bool&) {
    int call = ++calls;
    // Call 1 wakes the loop from within its own handler, which brings call 2; call 3 comes only
    // from the other thread's WakeUp, and it quits.
    if (call == 1) Loop->WakeUp();
    if (call == 3) Loop->Quit();
  });
  std::thread waker([&] {
    WaitUntil([&] { return calls.load() == 2; }, Generous);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Loop->WakeUp();
  });
  TQuitGuard guard(*Loop, Generous);
  Loop->Run();
  waker.join();
  EXPECT_FALSE(guard.Fired);
  EXPECT_EQ(calls, 3);
}

TEST_P(MainLoopContract, WaitingForAThreadKeepsServingHandOffs) {
  std::atomic<bool> ran{false};
  THandingThread reporter(*Loop, [&] { ran = Loop->IsMainThread(); });
  ASSERT_TRUE(reporter.Start());
  // The hand-off inside the thread can only return if WaitForThread keeps serving hand-offs while
  // it waits.
  Loop->WaitForThread(reporter);
  EXPECT_TRUE(reporter.HasEnded());
  EXPECT_TRUE(ran);

  THandingThread neverStarted(*Loop, [] {});
  // Waiting for a thread that never started must return rather than block.
  Loop->WaitForThread(neverStarted);
}

TEST_P(MainLoopContract, TimerTicksOnTheMainThreadUntilStopped) {
  std::atomic<int> ticks{0};
  std::atomic<int> idleCalls{0};
  TMainLoop::TTimerId timer = 0;
  // No tick can come before Run, so timer already holds the id when the handler stops it.
  timer = Loop->StartTimer(10, [&] {
    EXPECT_TRUE(Loop->IsMainThread());
    if (++ticks == 3) {
      Loop->StopTimer(timer);
      // A second timer quits after 50; ticks ending at 3 shows that the first one stopped.
      Loop->StartTimer(50, [&] { Loop->Quit(); });
    }
  });
  Loop->SetIdleHandler([&](bool&) { ++idleCalls; });
  TQuitGuard guard(*Loop, Generous);
  Loop->Run();
  EXPECT_FALSE(guard.Fired);
  EXPECT_EQ(ticks, 3);
  // The idle step follows each tick; with Done left true it never spins.
  EXPECT_LE(idleCalls, 10);
}

TEST_P(MainLoopContract, FailingIdleHandlerDoesNotEndTheLoop) {
  std::atomic<int> calls{0};
  Loop->SetIdleHandler([&](bool& done) {
    if (++calls == 1) {
      // The first call throws with done cleared; the loop must call the handler a second time, and
      // that call quits.
      done = false;
      throw std::runtime_error("idle failed");
    }
    Loop->Quit();
  });
  TQuitGuard guard(*Loop, Generous);
  Loop->Run();
  EXPECT_FALSE(guard.Fired);
  EXPECT_EQ(calls, 2);
}

TEST_P(MainLoopContract, QuitBeforeRunMakesItReturnAtOnce) {
  // A Quit made before Run is kept, so Run returns without waiting.
  Loop->Quit();
  TQuitGuard guard(*Loop, Generous);
  Loop->Run();
  EXPECT_FALSE(guard.Fired);
}

}  // namespace

}  // namespace zelnor
