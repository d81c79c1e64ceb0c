// The extension library's askers through its public header, against
// scripted servers over real TCP: answers matched to their questions after
// a time-out, what a time-out of 0 means, closed askers, and an old caller's
// smaller counters structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "KavZelnor.h"
#include "KavZelnorExt.h"
#include "chunks/HeaderInts.h"
#include "chunks/PortCountsChunk.h"
#include "support/FakePortServer.h"

using namespace zelnor;

namespace {

constexpr uint32_t Generous = 20000;
constexpr uint32_t ShortTimeoutMs = 100;

ZLX_ASKER Open(const TFakePortServer& server) {
  int32_t result = -1;
  ZLX_ASKER asker = ZLX_Open("127.0.0.1", server.Port(), Generous, &result);
  EXPECT_EQ(result, 0);
  return asker;
}

std::string WorkingAnswer(int32_t status) {
  return ChunkBytes("OKOK.", {{"Status", EncodeInt32(status)}});
}

// ZLX_AskWorking's status, or -1 when it failed.
int64_t AskedStatus(ZLX_ASKER asker, uint32_t timeoutMs, int32_t* code = nullptr) {
  int32_t working = -1;
  uint32_t status = 0;
  const int32_t result = ZLX_AskWorking(asker, timeoutMs, &working, &status);
  if (code != nullptr) *code = result;
  return result == 0 ? int64_t{status} : -1;
}

// The server answers the first Late questions only once the asker has given
// up on each, the rest at once, each with its own number as the status:
// every question after the time-outs gets its own answer.
TEST(Asker, EveryQuestionAfterATimeOutGetsItsOwnAnswer) {
  struct TCase {
    int Late;
    int OnTime;
  };
  const TCase cases[] = {{1, 3}, {2, 2}, {3, 1}};
  for (const TCase& item : cases) {
    std::mutex lock;
    std::condition_variable changed;
    int questionsEnded = 0;
    int questions = 0;
    TFakePortServer server(0, [&](const TFakeRequest&, TFakeConnection& connection) {
      const int number = questions++;
      if (number < item.Late) {
        std::unique_lock guard(lock);
        changed.wait_for(guard, std::chrono::milliseconds(Generous), [&] { return questionsEnded > number; });
      }
      connection.Send(WorkingAnswer(number));
    });
    ZLX_ASKER asker = Open(server);
    ASSERT_NE(asker, nullptr);
    auto questionEnded = [&] {
      std::lock_guard guard(lock);
      ++questionsEnded;
      changed.notify_all();
    };
    for (int question = 0; question < item.Late; ++question) {
      int32_t code = 0;
      AskedStatus(asker, ShortTimeoutMs, &code);
      EXPECT_EQ(code, OVX_ERROR_TIMEOUT) << item.Late << " late, question " << question;
      questionEnded();
    }
    for (int question = item.Late; question < item.Late + item.OnTime; ++question) {
      EXPECT_EQ(AskedStatus(asker, Generous), question) << item.Late << " late, question " << question;
      questionEnded();
    }
    EXPECT_EQ(ZLX_Close(asker), 0);
  }
}

// 0 is no limit for the questions as for ZLX_Open: an answer DelayMs late
// is waited for.
TEST(Asker, ATimeOutOfZeroWaitsForTheAnswer) {
  struct TCase {
    int DelayMs;
  };
  const TCase cases[] = {{0}, {300}};
  for (const TCase& item : cases) {
    TFakePortServer server(0, [&](const TFakeRequest&, TFakeConnection& connection) {
      std::this_thread::sleep_for(std::chrono::milliseconds(item.DelayMs));
      connection.Send(WorkingAnswer(7));
    });
    ZLX_ASKER asker = Open(server);
    ASSERT_NE(asker, nullptr);
    EXPECT_EQ(AskedStatus(asker, 0), 7) << item.DelayMs << " ms late";
    EXPECT_EQ(ZLX_Close(asker), 0);
  }
}

// A closed asker's entry serves the askers opened after it, Reuses of them
// in turn, each on another server: the closed value is refused all the
// while, and the live one asks its own server.
TEST(Asker, AClosedAskerStaysDeadWhenANewOneTakesOverItsEntry) {
  struct TCase {
    int Reuses;
  };
  const TCase cases[] = {{1}, {3}};
  for (const TCase& item : cases) {
    TFakePortServer first(0, [](const TFakeRequest&, TFakeConnection& c) { c.Send(WorkingAnswer(1)); });
    TFakePortServer other(0, [](const TFakeRequest&, TFakeConnection& c) { c.Send(WorkingAnswer(2)); });
    ZLX_ASKER closed = Open(first);
    ASSERT_EQ(ZLX_Close(closed), 0);
    for (int reuse = 0; reuse < item.Reuses; ++reuse) {
      ZLX_ASKER live = Open(other);
      ASSERT_NE(live, closed) << item.Reuses << " reuses, reuse " << reuse;
      int32_t code = 0;
      AskedStatus(closed, Generous, &code);
      EXPECT_EQ(code, OVX_ERROR_BAD_UNIT) << item.Reuses << " reuses, reuse " << reuse;
      ZLX_COUNTS counts{};
      counts.size = sizeof counts;
      EXPECT_EQ(ZLX_ReadCounts(closed, Generous, &counts), OVX_ERROR_BAD_UNIT);
      EXPECT_EQ(ZLX_Close(closed), OVX_ERROR_BAD_UNIT);
      EXPECT_EQ(AskedStatus(live, Generous), 2) << item.Reuses << " reuses, reuse " << reuse;
      EXPECT_EQ(ZLX_Close(live), 0);
    }
  }
}

// A caller built when ZLX_COUNTS had room for Room counters: it gets that
// many, counterCount says so, and nothing past its structure is written.
TEST(Asker, AnOldCallersSmallerCountsStructureGetsWhatItHasRoomFor) {
  constexpr size_t MostRoom = 4;
  struct TOldCounts {
    uint32_t size, status;
    int32_t working, queued, clockReported, clockHz;
    uint32_t counterCount;
    uint64_t values[MostRoom];
  };
  static_assert(offsetof(TOldCounts, values) == offsetof(ZLX_COUNTS, values));
  struct TCase {
    size_t Room;
  };
  const TCase cases[] = {{0}, {1}, {MostRoom}};
  TPortCounts answer;
  answer.Working = true;
  answer.Queued = 5;
  for (size_t index = 0; index < ZLX_CounterCount(); ++index)
    answer.*protocol::CounterTable[index].Field = 100 + index;
  TDIFFChunk reply;
  WritePortCounts(reply, answer);
  TFakePortServer server(0, [&](const TFakeRequest&, TFakeConnection& c) { c.Send(reply.SaveToString()); });
  ZLX_ASKER asker = Open(server);
  ASSERT_NE(asker, nullptr);
  constexpr uint64_t Untouched = 0xA5A5A5A5A5A5A5A5u;
  for (const TCase& item : cases) {
    TOldCounts old{};
    std::fill(std::begin(old.values), std::end(old.values), Untouched);
    old.size = static_cast<uint32_t>(offsetof(TOldCounts, values) + item.Room * sizeof(uint64_t));
    ASSERT_EQ(ZLX_ReadCounts(asker, Generous, reinterpret_cast<ZLX_COUNTS*>(&old)), 0) << item.Room;
    EXPECT_EQ(old.queued, 5) << item.Room;
    EXPECT_EQ(old.counterCount, item.Room) << item.Room;
    for (size_t index = 0; index < MostRoom; ++index)
      EXPECT_EQ(old.values[index], index < item.Room ? 100 + index : Untouched) << item.Room << " room, value " << index;
  }
  TOldCounts tooSmall{};
  tooSmall.size = static_cast<uint32_t>(offsetof(TOldCounts, values) - 1);
  EXPECT_EQ(ZLX_ReadCounts(asker, Generous, reinterpret_cast<ZLX_COUNTS*>(&tooSmall)), OVX_ERROR_BAD_LENGTH);
  EXPECT_EQ(ZLX_Close(asker), 0);
}

TEST(Asker, TellsItsVersionAndTheClientLibrarysItBelongsWith) {
  EXPECT_NE(ZLX_Version(), 0u);
  EXPECT_EQ(ZLX_ClientVersion(), ZLX_Version());
}

}  // namespace
