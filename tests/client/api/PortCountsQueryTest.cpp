// Asking a port for its counters, against scripted servers over real TCP.
#include "client/api/PortCountsQuery.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/Clock.h"
#include "platform/Socket.h"
#include "support/FakePortServer.h"

namespace {

using TOutcome = TPortCountsQuery::TOutcome;

// The time-out for cases the server's own action must decide; taking half of it fails the test.
constexpr uint32_t LongWaitMs = 20000;
// Bounds the case where the server never answers, so it ends by time-out quickly.
constexpr uint32_t ShortWaitMs = 200;

// Every field different, the counters past 32 bits.
const TPortCounts Sample = {.Status = 38,
                            .Working = true,
                            .Queued = 400,
                            .Packets = 0x100000001,
                            .QueueFullDrops = 0x200000002,
                            .TooLongDrops = 3,
                            .DeviceBytes = 0x400000004,
                            .DeviceFailures = 5,
                            .DeviceReconnects = 9,
                            .ConnectionsAccepted = 6,
                            .ConnectionsCutOff = 7,
                            .Requests = 8};

std::string SampleAnswer() {
  TDIFFChunk reply;
  WritePortCounts(reply, Sample);
  return reply.SaveToString();
}

struct TServerCase {
  const char* Name;
  // What the server does with the request.
  std::function<void(TFakeConnection&)> Respond;
  uint32_t TimeoutMs;
  TOutcome Expected;
};

class PortCountsQueryTest : public testing::TestWithParam<TServerCase> {};

TEST_P(PortCountsQueryTest, TellsWhatTheServerDid) {
  const TServerCase& each = GetParam();
  // Reacts only to the counts request tag; each is held by reference, which stays valid because it
  // names a static ServerCases entry.
  TFakePortServer server(0, [&each](const TFakeRequest& request, TFakeConnection& connection) {
    if (request.Tag == PortCountsRequestTag) each.Respond(connection);
  });
  ASSERT_TRUE(server.Listening());
  const uint32_t started = GetTickCountMs();

  TPortCountsQuery query = QueryPortCounts("127.0.0.1", server.Port(), each.TimeoutMs);

  EXPECT_EQ(query.Outcome, each.Expected);
  // Unsigned subtraction of tick counts stays correct across a counter wraparound.
  EXPECT_LT(GetTickCountMs() - started, LongWaitMs / 2) << "waited for the time-out although the server was done";
  if (each.Expected == TOutcome::Reported) {
    EXPECT_EQ(query.Counts, Sample);
  }
  // Even on failing outcomes exactly one request, the counts request, must have been sent.
  EXPECT_EQ(server.RequestTags(), std::vector<std::string>{std::string(PortCountsRequestTag)});
}

// Each case pairs what the server does with the outcome QueryPortCounts must report; only a
// complete counts answer gives Reported.
const TServerCase ServerCases[] = {
    {"Answers", [](TFakeConnection& connection) { connection.Send(SampleAnswer()); }, LongWaitMs,
     TOutcome::Reported},
    {"AnswersInPieces",
     [](TFakeConnection& connection) {
       const std::string answer = SampleAnswer();
       // Split after five bytes with a 50 ms gap, so the query must join data arriving in more
       // than one read.
       connection.Send(answer.substr(0, 5));
       SleepMs(50);
       connection.Send(answer.substr(5));
     },
     LongWaitMs, TOutcome::Reported},
    {"PredatesTheRequest", [](TFakeConnection&) {}, ShortWaitMs, TOutcome::NotReported},
    {"ClosesWithoutAnswer", [](TFakeConnection& connection) { connection.Close(); }, LongWaitMs,
     TOutcome::NotReported},
    {"AnswersSomethingElse", [](TFakeConnection& connection) { connection.Send(ChunkBytes("NOWRK")); }, LongWaitMs,
     TOutcome::NotReported},
};

INSTANTIATE_TEST_SUITE_P(Servers, PortCountsQueryTest, testing::ValuesIn(ServerCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(PortCountsQuery, NothingListeningIsUnreachable) {
  uint16_t port = 0;
  {
    // Listening on port 0 takes a free port; leaving the block destroys the listener, so the query
    // targets a port with nothing behind it.
    TSocket listener;
    ASSERT_EQ(listener.Listen(LoopbackAddress(), 0, 1), ErrorSuccess);
    port = listener.LocalPort();
  }
  EXPECT_EQ(QueryPortCounts("127.0.0.1", port, LongWaitMs).Outcome, TOutcome::Unreachable);
}

}  // namespace
