#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>

#include "platform/Clock.h"
#include "platform/LastError.h"

using namespace zelnor;

namespace {

// Creating and joining threads are system calls that may set the value
// themselves, so the two threads meet through atomics only while they compare.
TEST(LastErrorWin32, IsTheSystemsPerThreadValue) {
  std::atomic<int> step{0};
  std::thread other([&] {
    while (step.load() != 1) {
    }
    SetLastErrorValue(2);
    step = 2;
    while (step.load() != 3) {
    }
    EXPECT_EQ(GetLastErrorValue(), 2u);
  });
  SetLastErrorValue(58);
  EXPECT_EQ(::GetLastError(), 58u);
  ::SetLastError(1460);
  step = 1;
  while (step.load() != 2) {
  }
  EXPECT_EQ(GetLastErrorValue(), 1460u);
  step = 3;
  other.join();
}

TEST(ClockWin32, LocalNowAgreesWithTheSystemsLocalTime) {
  SYSTEMTIME local;
  ::GetLocalTime(&local);
  TDateTime expected = EncodeDateTime(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                                      local.wSecond, local.wMilliseconds);
  constexpr double TwoSeconds = 2.0 / 86400.0;
  EXPECT_NEAR(LocalNow(), expected, TwoSeconds);
}

}  // namespace
