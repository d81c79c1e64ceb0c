#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ApiTestSupport.h"
#include "chunks/DIFFBytes.h"
#include "client/api/Exchange.h"
#include "client/api/VClientSock.h"
#include "client/transport/ReceiveTurns.h"
#include "support/ProcessResources.h"

using namespace zelnor;

namespace {

struct TLatest {
  int32_t Code;
  int32_t TimeLen = 8;
  int32_t DataLen = 64;
  std::string Data;
};

TLatest GetLatest(OVX_HANDLE handle) {
  TLatest latest{};
  char time[8];
  char data[64];
  latest.Code = OVX_GetLatestPacketAndDiscard(handle, &latest.TimeLen, time, &latest.DataLen, data);
  if (latest.Code == 0) latest.Data.assign(data, static_cast<size_t>(latest.DataLen));
  return latest;
}

std::string Reply(const std::string& payload) {
  return ChunkBytes("RDATA", {{"Time", std::string(8, '\x01')}}, payload);
}

// A serialised chunk whose header block its body is too short to hold.
std::string Unloadable() {
  std::string bytes = ChunkBytes("RDATA", {{"Time", "12345678"}});
  StoreUInt32(bytes, UInt32Size, 2);
  bytes.resize(ChunkPrefixSize + 2);
  return bytes;
}

TEST(Exchange, NoReplyTimesOutAndKeepsTheLengths) {
  TFakePortServer server;
  TTestHandle reader(server, true);
  TTestHandle writer(server, false);
  ASSERT_EQ(OVX_SetTimeout(reader.Get(), ShortTimeoutMs), 0);
  ASSERT_EQ(OVX_SetTimeout(writer.Get(), 1), 0);
  TLatest latest = GetLatest(reader.Get());
  EXPECT_EQ(latest.Code, OVX_ERROR_TIMEOUT);
  EXPECT_EQ(latest.TimeLen, 8);
  EXPECT_EQ(latest.DataLen, 64);
  char buffer[10];
  int32_t len = 10;
  EXPECT_EQ(OVX_GetData(reader.Get(), &len, buffer), OVX_ERROR_TIMEOUT);
  EXPECT_EQ(len, 10);
  len = 5;
  EXPECT_EQ(OVX_PutData(writer.Get(), &len, "bytes"), OVX_ERROR_TIMEOUT);
  EXPECT_EQ(len, 5);
}

TEST(Exchange, TimeOutArgumentMustBePositiveAndIsKept) {
  TFakePortServer server;
  TTestHandle reader(server, true);
  ASSERT_EQ(OVX_SetTimeout(reader.Get(), ShortTimeoutMs), 0);
  EXPECT_EQ(OVX_SetTimeout(reader.Get(), 0), OVX_ERROR_BAD_LENGTH);
  EXPECT_EQ(OVX_SetTimeout(reader.Get(), -5), OVX_ERROR_BAD_LENGTH);
  // Still the short time-out, not the default.
  EXPECT_EQ(GetLatest(reader.Get()).Code, OVX_ERROR_TIMEOUT);
}

// The server answers the first Late requests only once the call that sent
// each has given up, the rest at once: every call after the time-outs gets
// the answer to its own request, not the one a call before it gave up on.
// A late answer is taken by the next call, or, when that call comes only
// after a pause past the hand-back time, by the receive thread before it.
TEST(Exchange, EveryCallAfterATimeOutGetsItsOwnAnswer) {
  struct TCase {
    int Late;
    int OnTime;
    std::chrono::milliseconds Pause;
  };
  const std::chrono::milliseconds noPause{0};
  const TCase cases[] = {{1, 3, noPause}, {2, 3, noPause}, {3, 1, noPause}, {2, 2, 3 * ReceiveHandBackTime}};
  for (const TCase& item : cases) {
    std::mutex lock;
    std::condition_variable changed;
    int callsEnded = 0;
    int requests = 0;
    TFakePortServer server(0, [&](const TFakeRequest&, TFakeConnection& connection) {
      const int number = requests++;
      if (number < item.Late) {
        std::unique_lock guard(lock);
        changed.wait_for(guard, std::chrono::milliseconds(Generous), [&] { return callsEnded > number; });
      }
      connection.Send(Reply("reply " + std::to_string(number)));
    });
    TTestHandle reader(server, true);
    auto callEnded = [&] {
      std::lock_guard guard(lock);
      ++callsEnded;
      changed.notify_all();
    };
    ASSERT_EQ(OVX_SetTimeout(reader.Get(), ShortTimeoutMs), 0);
    for (int call = 0; call < item.Late; ++call) {
      EXPECT_EQ(GetLatest(reader.Get()).Code, OVX_ERROR_TIMEOUT) << item.Late << " late, call " << call;
      callEnded();
      std::this_thread::sleep_for(item.Pause);
    }
    ASSERT_EQ(OVX_SetTimeout(reader.Get(), static_cast<int32_t>(Generous)), 0);
    for (int call = item.Late; call < item.Late + item.OnTime; ++call) {
      TLatest latest = GetLatest(reader.Get());
      EXPECT_EQ(latest.Code, 0) << item.Late << " late, call " << call;
      EXPECT_EQ(latest.Data, "reply " + std::to_string(call)) << item.Late << " late, call " << call;
      callEnded();
    }
  }
}

// With the default time-out, pieces 40 % of it apart: each arrival starts a
// new wait, although the whole exchange takes 1.6 times the time-out. A gap
// would have to be stretched by more than a second on a loaded machine to
// reach the time-out.
TEST(Exchange, ReplyInPiecesIsAcceptedWhileNoGapReachesTheTimeOut) {
  constexpr int Pieces = 4;
  const std::string reply = Reply("slow");
  TFakePortServer server(0, [&](const TFakeRequest&, TFakeConnection& connection) {
    const size_t piece = reply.size() / Pieces + 1;
    for (size_t start = 0; start < reply.size(); start += piece) {
      std::this_thread::sleep_for(std::chrono::milliseconds(DefaultTimeoutMs * 2 / 5));
      connection.Send(reply.substr(start, piece));
    }
  });
  TTestHandle reader(server, true);
  TLatest latest = GetLatest(reader.Get());
  EXPECT_EQ(latest.Code, 0);
  EXPECT_EQ(latest.Data, "slow");
}

TEST(Exchange, UnexpectedReplyIsAnsweredWithExactlyOneResend) {
  struct TCase {
    const char* Name;
    std::string ReplyToResend;
    int32_t Code;
  };
  const TCase cases[] = {
      {"resent reply is the answer", Reply("again"), 0},
      {"resent reply is unexpected too", ChunkBytes("OKOK."), OVX_ERROR_INVALID_DATA},
  };
  for (const TCase& item : cases) {
    TFakePortServer server(0, [&](const TFakeRequest& request, TFakeConnection& connection) {
      connection.Send(request.Tag == "RETRY" ? item.ReplyToResend : ChunkBytes("OKOK."));
    });
    TTestHandle reader(server, true);
    TLatest latest = GetLatest(reader.Get());
    EXPECT_EQ(latest.Code, item.Code) << item.Name;
    if (item.Code == 0) {
      EXPECT_EQ(latest.Data, "again");
    } else {
      EXPECT_EQ(latest.TimeLen, 0);
      EXPECT_EQ(latest.DataLen, 0);
    }
    EXPECT_EQ(server.RequestTags(), (std::vector<std::string>{"RREQL", "RETRY"})) << item.Name;
  }
}

// A valid reply on its way behind an unexpected one is taken, also when only
// its first Sent bytes came with the unexpected one and the rest comes after
// the resend request; the resend's own answer is then owed and dropped, so
// the next call gets its own.
TEST(Exchange, AResendKeepsAValidReplyThatArrivedMeanwhile) {
  struct TCase {
    size_t Sent;
  };
  const std::string valid = Reply("kept");
  const TCase cases[] = {{0}, {5}, {valid.size() / 2}, {valid.size() - 1}};
  for (const TCase& item : cases) {
    std::atomic<int> latestRequests{0};
    TFakePortServer server(0, [&](const TFakeRequest& request, TFakeConnection& connection) {
      if (request.Tag == "RETRY") {
        connection.Send(ChunkBytes("OKOK."));
      } else if (latestRequests++ == 0) {
        connection.Send(ChunkBytes("OKOK.") + valid.substr(0, item.Sent));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        connection.Send(valid.substr(item.Sent));
      } else {
        connection.Send(Reply("next"));
      }
    });
    TTestHandle reader(server, true);
    TLatest first = GetLatest(reader.Get());
    EXPECT_EQ(first.Code, 0) << item.Sent << " bytes sent with the unexpected reply";
    EXPECT_EQ(first.Data, "kept") << item.Sent << " bytes sent with the unexpected reply";
    TLatest second = GetLatest(reader.Get());
    EXPECT_EQ(second.Code, 0) << item.Sent << " bytes sent with the unexpected reply";
    EXPECT_EQ(second.Data, "next") << item.Sent << " bytes sent with the unexpected reply";
  }
}

TEST(Exchange, ReplyThatDoesNotLoadGivesReadFaultAndTheBytesBehindItStay) {
  std::atomic<bool> answered{false};
  TFakePortServer server(0, [&](const TFakeRequest&, TFakeConnection& connection) {
    if (!answered.exchange(true)) connection.Send(Unloadable() + Reply("behind"));
  });
  TTestHandle reader(server, true);
  TLatest first = GetLatest(reader.Get());
  EXPECT_EQ(first.Code, OVX_ERROR_READ_FAULT);
  EXPECT_EQ(first.TimeLen, 8);
  EXPECT_EQ(first.DataLen, 64);
  TLatest second = GetLatest(reader.Get());
  EXPECT_EQ(second.Code, 0);
  EXPECT_EQ(second.Data, "behind");
}

// The reply's bytes are dropped as they come, so the stream stays in step.
TEST(Exchange, ReplyBeyondTheBodyLimitGivesReadFaultAndIsSkipped) {
  TFakePortServer server;
  TTestHandle reader(server, true);
  const uint32_t body = MaxReplyBodyLength + 1;
  std::string prefix = ChunkBytes("RDATA").substr(0, ChunkPrefixSize);
  StoreUInt32(prefix, UInt32Size, body);
  ASSERT_TRUE(server.SendOn(0, prefix + std::string(100, 'x')));
  TLatest first = GetLatest(reader.Get());
  EXPECT_EQ(first.Code, OVX_ERROR_READ_FAULT);
  EXPECT_EQ(first.DataLen, 64);
  ASSERT_TRUE(server.SendOn(0, std::string(body - 100, 'y') + Reply("next")));
  TLatest second = GetLatest(reader.Get());
  EXPECT_EQ(second.Code, 0);
  EXPECT_EQ(second.Data, "next");
}

TEST(Exchange, ServerClosingEndsTheWaitingCallAndTheCallsAfterIt) {
  TFakePortServer server(0, [](const TFakeRequest&, TFakeConnection& connection) { connection.Close(); });
  TTestHandle reader(server, true);
  // The end of the connection wakes the waiting call, long before its
  // time-out.
  ASSERT_EQ(OVX_SetTimeout(reader.Get(), Generous), 0);
  TLatest waiting = GetLatest(reader.Get());
  EXPECT_EQ(waiting.Code, OVX_ERROR_NOT_CONNECTED);
  EXPECT_EQ(waiting.TimeLen, 8);
  EXPECT_EQ(waiting.DataLen, 64);
  TLatest after = GetLatest(reader.Get());
  EXPECT_EQ(after.Code, OVX_ERROR_NOT_CONNECTED);
  EXPECT_EQ(after.TimeLen, 0);
  EXPECT_EQ(after.DataLen, 0);
  EXPECT_EQ(server.RequestTags(), std::vector<std::string>{"RREQL"});
}

// The server answers the first Answered requests and closes the connection,
// either right behind the last answer or when the next request comes: each
// call before gets its own answer, however closely the end follows it, and
// the call that the end overtakes and every one after it 2250, none waiting
// for its time-out; a call that begins after the end was seen sends nothing.
TEST(Exchange, CallsRacingTheEndOfTheConnectionGetTheirAnswerOr2250) {
  struct TCase {
    int Answered;
    bool CloseBehindTheLastAnswer;
  };
  const TCase cases[] = {{0, false}, {1, false}, {3, false}, {1, true}, {3, true}};
  for (const TCase& item : cases) {
    std::atomic<int> requests{0};
    TFakePortServer server(0, [&](const TFakeRequest&, TFakeConnection& connection) {
      const int number = requests++;
      if (number < item.Answered) connection.Send(Reply("reply " + std::to_string(number)));
      if (number == item.Answered - (item.CloseBehindTheLastAnswer ? 1 : 0)) connection.Close();
    });
    TTestHandle reader(server, true);
    ASSERT_EQ(OVX_SetTimeout(reader.Get(), Generous), 0);
    const std::string name =
        std::to_string(item.Answered) + (item.CloseBehindTheLastAnswer ? " answered, closed behind" : " answered");
    for (int call = 0; call < item.Answered; ++call) {
      TLatest latest = GetLatest(reader.Get());
      EXPECT_EQ(latest.Code, 0) << name << ", call " << call;
      EXPECT_EQ(latest.Data, "reply " + std::to_string(call)) << name << ", call " << call;
    }
    if (!item.CloseBehindTheLastAnswer) {
      EXPECT_EQ(GetLatest(reader.Get()).Code, OVX_ERROR_NOT_CONNECTED) << name;
    }
    ASSERT_TRUE(WaitUntil([&] { return OVX_SetTimeout(reader.Get(), 1000) == OVX_ERROR_NOT_CONNECTED; }, Generous))
        << name;
    const size_t sent = server.Requests().size();
    TLatest after = GetLatest(reader.Get());
    EXPECT_EQ(after.Code, OVX_ERROR_NOT_CONNECTED) << name;
    EXPECT_EQ(after.DataLen, 0) << name;
    EXPECT_EQ(server.Requests().size(), sent) << name;
  }
}

// A server that answers each request with its reply and a flood of small
// replies behind it: each call takes one reply from the front, so what the
// calls leave unprocessed grows, and the call that would take it past its
// bound drops the connection.
TEST(Exchange, AFloodOfRepliesPastTheBoundDropsTheConnection) {
  constexpr size_t FloodBytes = 48u << 20;
  constexpr int FloodsWithinTheBound = static_cast<int>(MaxUnprocessedReplyBytes / FloodBytes);
  static_assert(FloodBytes < MaxClientUnhandedReceiveBytes);
  const std::string filler = ChunkBytes("RDATA");
  std::string flood = filler;
  while (flood.size() < FloodBytes) flood += flood;
  flood.resize(FloodBytes / filler.size() * filler.size());
  std::atomic<int> floodsSent{0};
  TFakePortServer server(0, [&](const TFakeRequest&, TFakeConnection& connection) {
    if (connection.Send(Reply("x")) && connection.Send(flood)) ++floodsSent;
  });
  TTestHandle reader(server, true);
  ASSERT_EQ(OVX_SetTimeout(reader.Get(), Generous), 0);
  EXPECT_EQ(GetLatest(reader.Get()).Data, "x");
  // Each call takes the flood sent so far in and one reply off its front.
  for (int floods = 1; floods <= FloodsWithinTheBound; ++floods) {
    ASSERT_TRUE(WaitUntil([&] { return floodsSent == floods; }, Generous));
    EXPECT_EQ(GetLatest(reader.Get()).Code, 0) << floods << " floods are within the bound";
  }
  ASSERT_TRUE(WaitUntil([&] { return floodsSent == FloodsWithinTheBound + 1; }, Generous));
  // The last flood may still be partly in the system's buffers: the calls
  // take it in as it comes, and the one that passes the bound drops the
  // connection.
  int32_t code = OVX_ERROR_SUCCESS;
  ASSERT_TRUE(WaitUntil([&] { return (code = GetLatest(reader.Get()).Code) != OVX_ERROR_SUCCESS; }, Generous));
  EXPECT_EQ(code, OVX_ERROR_NOT_CONNECTED);
  EXPECT_EQ(GetLatest(reader.Get()).Code, OVX_ERROR_NOT_CONNECTED);
}

// A reply that declares the largest body, then comes one byte at a time,
// each within the time-out: the whole call still ends after MaxCallTimeouts
// of them.
TEST(Exchange, AReplyThatTricklesInForEverEndsAtTheCallLimit) {
  constexpr int32_t TimeoutMs = 20;
  std::atomic<bool> testOver{false};
  TFakePortServer server(0, [&](const TFakeRequest&, TFakeConnection& connection) {
    std::string prefix = ChunkBytes("RDATA").substr(0, ChunkPrefixSize);
    StoreUInt32(prefix, UInt32Size, MaxReplyBodyLength);
    connection.Send(prefix);
    while (!testOver.load() && connection.Send("y"))
      std::this_thread::sleep_for(std::chrono::milliseconds(TimeoutMs / 4));
  });
  TTestHandle reader(server, true);
  ASSERT_EQ(OVX_SetTimeout(reader.Get(), TimeoutMs), 0);
  TLatest latest = GetLatest(reader.Get());
  testOver = true;
  EXPECT_EQ(latest.Code, OVX_ERROR_TIMEOUT);
  EXPECT_EQ(latest.DataLen, 64);
}

}  // namespace
