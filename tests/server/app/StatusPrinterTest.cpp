/*
 * Tests that TStatusPrinter prints its lines at once when built and again every interval, each
 * rebuild followed by a blank line. After its first failed write it must stop printing without
 * halting the loop. The fixture gives the printer the write end of a pipe and reads the other end,
 * counting rebuilds through the callback it hands over. StartPrinter must follow SetUp, since the
 * stream comes from the pipe.
 */
#include "server/app/StatusPrinter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "platform/PlainMainLoop.h"
#include "support/LoopRunner.h"

using namespace zelnor;

namespace {

constexpr uint32_t Generous = 20000;
constexpr uint32_t IntervalMs = 5;
const std::vector<std::string> Lines = {"first", "second"};
const std::string Printed = "first\nsecond\n\n";

// The status lines go into a pipe that the test reads, or closes as a reader
// that goes away would; a write then fails with EPIPE, as in the server,
// which ignores the signal.
class StatusPrinterTest : public testing::Test {
protected:
  void SetUp() override {
    // With SIGPIPE ignored, a write to a pipe whose reader is closed fails with EPIPE instead of
    // ending the test process; TearDown restores the old handler.
    FOldHandler = std::signal(SIGPIPE, SIG_IGN);
    // The read end is non-blocking, so ReadAvailable stops once the pipe is empty rather than
    // waiting for more output.
    ASSERT_EQ(pipe2(FEnds, O_CLOEXEC | O_NONBLOCK), 0);
    Stream = fdopen(FEnds[1], "w");
    ASSERT_NE(Stream, nullptr);
  }
  void TearDown() override {
    // The printer is destroyed before the stream it was given is closed.
    Printer.reset();
    if (Stream != nullptr) std::fclose(Stream);
    CloseReader();
    std::signal(SIGPIPE, FOldHandler);
  }

  void StartPrinter() {
    Printer.emplace(Loop, [this] { ++Rebuilds; return Lines; }, Stream, IntervalMs);
  }

  std::string ReadAvailable() {
    std::string text;
    char block[4096];
    for (ssize_t count; (count = read(FEnds[0], block, sizeof block)) > 0;) text.append(block, count);
    return text;
  }

  void CloseReader() {
    if (FEnds[0] >= 0) close(FEnds[0]);
    FEnds[0] = -1;
  }

  TPlainMainLoop Loop;
  std::FILE* Stream = nullptr;
  std::optional<TStatusPrinter> Printer;
  int Rebuilds = 0;

private:
  int FEnds[2] = {-1, -1};
  void (*FOldHandler)(int) = SIG_DFL;
};

TEST_F(StatusPrinterTest, PrintsAtOnceAndThenEveryIntervalWithABlankLineAfterEachRebuild) {
  StartPrinter();
  EXPECT_EQ(Rebuilds, 1);
  EXPECT_EQ(ReadAvailable(), Printed);

  ASSERT_TRUE(RunLoopUntil(Loop, [&] { return Rebuilds >= 3; }, Generous));
  std::string expected;
  // The first print was already read, so Rebuilds - 1 copies remain: with Rebuilds at 3, two
  // copies are expected.
  for (int rebuild = 1; rebuild < Rebuilds; ++rebuild) expected += Printed;
  EXPECT_EQ(ReadAvailable(), expected);
}

struct TFailureCase {
  const char* Name;
  int PrintsBeforeTheReaderGoes;
};

void PrintTo(const TFailureCase& failure, std::ostream* out) {
  *out << failure.Name;
}

class StatusPrinterFailureTest : public StatusPrinterTest, public testing::WithParamInterface<TFailureCase> {};

TEST_P(StatusPrinterFailureTest, StopsAtTheFirstFailedWriteWhileTheLoopGoesOn) {
  const int printed = GetParam().PrintsBeforeTheReaderGoes;
  // Closing the reader first makes the printer's very first write fail.
  if (printed == 0) {
    CloseReader();
    StartPrinter();
  } else {
    StartPrinter();
    ASSERT_TRUE(RunLoopUntil(Loop, [&] { return Rebuilds >= printed; }, Generous));
    CloseReader();
    int succeeded = Rebuilds;
    // One more rebuild after the close is the write that fails.
    ASSERT_TRUE(RunLoopUntil(Loop, [&] { return Rebuilds > succeeded; }, Generous)) << "the failing attempt";
  }
  int attempts = Rebuilds;

  bool ticked = false;
  TMainLoop::TTimerId other = Loop.StartTimer(IntervalMs, [&] { ticked = true; });
  // Forty intervals, 200 ms at 5 ms, with no further rebuild show that printing stopped.
  EXPECT_FALSE(RunLoopUntil(Loop, [&] { return Rebuilds > attempts; }, 40 * IntervalMs)) << "printed again";
  Loop.StopTimer(other);
  EXPECT_TRUE(ticked) << "the loop goes on";
}

INSTANTIATE_TEST_SUITE_P(ReaderGone, StatusPrinterFailureTest,
                         testing::Values(TFailureCase{"BeforeTheFirstPrint", 0}, TFailureCase{"AfterTwoPrints", 2}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
