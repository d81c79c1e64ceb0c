// Asking a port for its counters, against scripted servers over real TCP.
#include "client/ext/PortCountsQuery.h"
#include "protocol/Tags.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Socket.h"
#include "support/FakePortServer.h"

using namespace zelnor;

namespace {

using TOutcome = TPortCountsQuery::TOutcome;

// Every case must end within half of LongWaitMs, which shows the query returned because the server
// was done and not because its time ran out.
constexpr uint32_t LongWaitMs = 20000;
constexpr uint32_t ShortWaitMs = 200;

// Every field different, the counters past 32 bits.
const TPortCounts Sample = {.Status = 38,
                            .Working = true,
                            .Queued = 400,
                            .ClockHz = 10240,
                            .Packets = 0x100000001,
                            .QueueFullDrops = 0x200000002,
                            .TooLongDrops = 3,
                            .DeviceBytes = 0x400000004,
                            .DeviceFailures = 5,
                            .ConnectionsAccepted = 6,
                            .ConnectionsCutOff = 7,
                            .Requests = 8,
                            .DeviceReconnects = 9,
                            .ConnectionsNotAllowed = 10};

// The sample counts serialized as the server would send them.
std::string SampleAnswer() {
  TDIFFChunk reply;
  WritePortCounts(reply, Sample);
  return reply.SaveToString();
}

// The sample answer with one header's value replaced.
std::string AnswerWith(const std::string& name, const std::string& value) {
  // Rebuilds the chunk with the same tag and header order; only the value of the named header
  // changes, which lets a case send a field of the wrong width.
  TDIFFChunk reply;
  WritePortCounts(reply, Sample);
  THeaderEntries headers;
  for (const THeaderEntry& header : reply.Headers())
    headers.push_back({header.Name, header.Name == name ? value : header.Value});
  return ChunkBytes(reply.Tag(), headers);
}

// A chunk prefix that declares a body of 4 GiB - 1, then as many bytes as
// the asker takes until it closes or the sender's time is up.
void StreamEndlessAnswer(TFakeConnection& connection) {
  // The first four bytes of an empty Counts chunk; the loop then appends four 0xFF bytes, one for
  // each shift of 0, 8, 16 and 24.
  std::string prefix = ChunkBytes(zelnor::protocol::Tags::Counts).substr(0, 4);
  for (int shift = 0; shift < 32; shift += 8) prefix += static_cast<char>(0xFF);
  if (!connection.Send(prefix)) return;
  const std::string block(1 << 20, 'x');
  const uint32_t started = GetTickCountMs();
  // Sends 1 MiB blocks until Send fails because the asker closed, or until LongWaitMs has passed;
  // so the case can only end in time if the query gives up on its own.
  while (GetTickCountMs() - started < LongWaitMs && connection.Send(block)) {
  }
}

// One scripted server behaviour, the time-out given to the query, and the outcome expected from
// it.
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
  // A fake server on a free port answers only AskCounts requests, through the case's Respond;
  // requests with any other tag get no reply but are still recorded.
  TFakePortServer server(0, [&each](const TFakeRequest& request, TFakeConnection& connection) {
    if (request.Tag == zelnor::protocol::Tags::AskCounts) each.Respond(connection);
  });
  ASSERT_TRUE(server.Listening());
  const uint32_t started = GetTickCountMs();

  // A blocking call: it connects, sends the request and reads until it has an outcome or the
  // time-out passes.
  TPortCountsQuery query = QueryPortCounts("127.0.0.1", server.Port(), each.TimeoutMs);

  EXPECT_EQ(query.Outcome, each.Expected);
  EXPECT_LT(GetTickCountMs() - started, LongWaitMs / 2) << "waited for the time-out although the server was done";
  if (each.Expected == TOutcome::Reported) {
    TPortCounts expected = Sample;
    // The expected counts follow the case name, so renaming this case would break the expectation.
    if (std::string(each.Name) == "LeavesTheClockOut") expected.ClockHz.reset();
    EXPECT_EQ(query.Counts, expected);
  }
  // Each case sees exactly one request, AskCounts: the query sends nothing else and does not
  // retry.
  EXPECT_EQ(server.RequestTags(), std::vector<std::string>{std::string(zelnor::protocol::Tags::AskCounts)});
}

// Each case is instantiated as its own test and named after its Name field.
const TServerCase ServerCases[] = {
    {"Answers", [](TFakeConnection& connection) { connection.Send(SampleAnswer()); }, LongWaitMs,
     TOutcome::Reported},
    {"AnswersInPieces",
     [](TFakeConnection& connection) {
       const std::string answer = SampleAnswer();
       // A cut after the fifth byte and a 50 ms pause make the answer arrive in at least two
       // reads.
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
    // Older servers leave the clock out; every other field still reads.
    {"LeavesTheClockOut",
     [](TFakeConnection& connection) {
       // Sample with ClockHz emptied, serialized the same way as the full answer.
       TPortCounts withoutClock = Sample;
       withoutClock.ClockHz.reset();
       TDIFFChunk reply;
       WritePortCounts(reply, withoutClock);
       connection.Send(reply.SaveToString());
     },
     LongWaitMs, TOutcome::Reported},
    // A counter 16 bytes wide, all ones, would read as 2^64 - 1.
    {"SendsACounterOfTheWrongWidth",
     [](TFakeConnection& connection) { connection.Send(AnswerWith("QueueFullDrops", std::string(16, '\xFF'))); },
     LongWaitMs, TOutcome::NotReported},
    {"SendsAStateOfTheWrongWidth",
     [](TFakeConnection& connection) { connection.Send(AnswerWith("Queued", std::string(2, '\x01'))); },
     LongWaitMs, TOutcome::NotReported},
    {"DeclaresAnEndlessAnswer", StreamEndlessAnswer, LongWaitMs, TOutcome::NotReported},
};

INSTANTIATE_TEST_SUITE_P(Servers, PortCountsQueryTest, testing::ValuesIn(ServerCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Nothing listens at the port, so the connection is refused.
TEST(PortCountsQuery, NothingListeningIsUnreachable) {
  uint16_t port = 0;
  {
    // Binding to port 0 gets a free port from the system; the listener closes at the end of the
    // scope, leaving that port free.
    TSocket listener;
    ASSERT_EQ(listener.Listen(LoopbackAddress(), 0, 1), ErrorSuccess);
    port = listener.LocalPort();
  }
  EXPECT_EQ(QueryPortCounts("127.0.0.1", port, LongWaitMs).Outcome, TOutcome::Unreachable);
}

TEST(PortCountsQuery, AHostThatTakesNoConnectionIsUnreachableWithinTheTimeOut) {
  // A listener that never accepts, its backlog filled: the system drops
  // every further SYN, and a connect would wait for minutes.
  TSocket listener;
  // A backlog of 0 fills after the first few connects; the eight connects below, each given
  // ShortWaitMs, are meant to fill it.
  ASSERT_EQ(listener.Listen(LoopbackAddress(), 0, 0), ErrorSuccess);
  std::vector<std::unique_ptr<TSocket>> queued;
  for (int attempt = 0; attempt < 8; ++attempt) {
    queued.push_back(std::make_unique<TSocket>());
    queued.back()->Connect(LoopbackAddress(), listener.LocalPort(), ShortWaitMs);
  }
  const uint32_t started = GetTickCountMs();
  // The query's own time-out must bound the connect, well under LongWaitMs / 2.
  EXPECT_EQ(QueryPortCounts("127.0.0.1", listener.LocalPort(), ShortWaitMs).Outcome, TOutcome::Unreachable);
  EXPECT_LT(GetTickCountMs() - started, LongWaitMs / 2);
}

}  // namespace
