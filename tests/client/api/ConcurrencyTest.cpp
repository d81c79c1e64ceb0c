#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ApiTestSupport.h"
#include "chunks/HeaderInts.h"
#include "support/ProcessResources.h"

using namespace zelnor;

namespace {

constexpr int Threads = 4;
constexpr int CallsPerThread = 50;

// Answers each "RREQL" with "RDATA" whose payload is the request's running
// number on its connection and whose stamp starts with that connection's
// number.
class TNumberingResponder {
public:
  void operator()(const TFakeRequest& request, TFakeConnection& connection) {
    if (request.Tag != "RREQL") return;
    int32_t number;
    {
      std::lock_guard guard(FLock);
      number = FNext[connection.Number()]++;
    }
    connection.Send(ChunkBytes("RDATA", {{"Time", EncodeInt32(static_cast<int32_t>(connection.Number())) + "...."}},
                               EncodeInt32(number)));
  }

private:
  std::mutex FLock;
  std::map<size_t, int32_t> FNext;
};

struct TNumbered {
  int32_t Code;
  int32_t Number;      // the reply's running number
  int32_t Connection;  // the connection it came on
};

TNumbered ReadNumbered(OVX_HANDLE handle) {
  char time[8];
  char data[4];
  int32_t timeLen = 8;
  int32_t dataLen = 4;
  TNumbered result{OVX_GetLatestPacketAndDiscard(handle, &timeLen, time, &dataLen, data), -1, -1};
  if (result.Code == 0 && dataLen == 4 && timeLen == 8) {
    result.Number = DecodeInt32(std::string(data, 4));
    result.Connection = DecodeInt32(std::string(time, 4));
  }
  return result;
}

// Each exchange on a shared handle is whole: every reply reaches the call
// that asked, none twice, while configuration calls go in between.
TEST(Concurrency, ThreadsSharingOneHandleEachGetTheirOwnReplies) {
  TNumberingResponder responder;
  TFakePortServer server(0, std::ref(responder));
  TTestHandle handle(server, true);
  std::vector<std::vector<TNumbered>> seen(Threads);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < Threads; ++thread)
    threads.emplace_back([&, thread] {
      for (int call = 0; call < CallsPerThread; ++call) {
        seen[thread].push_back(ReadNumbered(handle.Get()));
        EXPECT_EQ(OVX_SetFreq(handle.Get(), call), 0);
      }
    });
  for (std::thread& thread : threads) thread.join();
  std::set<int32_t> numbers;
  for (const auto& results : seen)
    for (const TNumbered& result : results) {
      EXPECT_EQ(result.Code, 0);
      numbers.insert(result.Number);
    }
  EXPECT_EQ(numbers.size(), size_t{Threads * CallsPerThread});
  EXPECT_EQ(*numbers.begin(), 0);
  EXPECT_EQ(*numbers.rbegin(), Threads * CallsPerThread - 1);
}

// Two threads call OVX_GetData on one handle, each with capacities of its
// own, which its request carries; the server answers with the capacity it
// was asked for, but every fifth answer only once its call has given up.
// Each late answer then comes while the other thread's call waits, which
// drops it: every call that succeeds gets the answer to its own request.
TEST(Concurrency, ThreadsSharingOneHandleGetTheirOwnAnswersAroundTimeOuts) {
  constexpr int CallsPerThread = 12;
  constexpr int32_t LateEvery = 5;
  // Long enough that an answer on time never misses it on a loaded machine.
  constexpr int32_t TimeoutMs = 1000;
  std::mutex lock;
  std::condition_variable changed;
  std::set<int32_t> givenUp;
  auto isLate = [](int32_t len) { return len % LateEvery == 0; };
  TFakePortServer server(0, [&](const TFakeRequest& request, TFakeConnection& connection) {
    if (request.Tag != "RREQ?" || request.Headers.empty()) return;
    const int32_t len = DecodeInt32(request.Headers[0].Value);
    if (isLate(len)) {
      std::unique_lock guard(lock);
      changed.wait_for(guard, std::chrono::milliseconds(Generous), [&] { return givenUp.count(len) > 0; });
    }
    connection.Send(ChunkBytes("RDATA", {{"Time", "12345678"}}, EncodeInt32(len)));
  });
  TTestHandle handle(server, true);
  ASSERT_EQ(OVX_SetTimeout(handle.Get(), TimeoutMs), 0);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < 2; ++thread)
    threads.emplace_back([&, thread] {
      for (int call = 0; call < CallsPerThread; ++call) {
        const int32_t asked = 4 + thread * 100 + call;
        int32_t len = asked;
        char buffer[4 + 2 * 100];
        const int32_t code = OVX_GetData(handle.Get(), &len, buffer);
        if (isLate(asked)) {
          EXPECT_EQ(code, OVX_ERROR_TIMEOUT) << asked;
          std::lock_guard guard(lock);
          givenUp.insert(asked);
          changed.notify_all();
        } else {
          EXPECT_EQ(code, 0) << asked;
          EXPECT_EQ(len, 4) << asked;
          EXPECT_EQ(DecodeInt32(std::string(buffer, 4)), asked);
        }
      }
    });
  for (std::thread& thread : threads) thread.join();
}

TEST(Concurrency, ThreadsOnTheirOwnHandlesRunSideBySide) {
  TNumberingResponder responder;
  TFakePortServer server(0, std::ref(responder));
  std::vector<std::unique_ptr<TTestHandle>> handles;
  for (int thread = 0; thread < Threads; ++thread) handles.push_back(std::make_unique<TTestHandle>(server, true));
  std::vector<std::vector<TNumbered>> seen(Threads);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < Threads; ++thread)
    threads.emplace_back([&, thread] {
      for (int call = 0; call < CallsPerThread; ++call) seen[thread].push_back(ReadNumbered(handles[thread]->Get()));
    });
  for (std::thread& thread : threads) thread.join();
  std::set<int32_t> connections;
  for (const auto& results : seen) {
    ASSERT_EQ(results.size(), size_t{CallsPerThread});
    for (int call = 0; call < CallsPerThread; ++call) {
      EXPECT_EQ(results[call].Code, 0);
      EXPECT_EQ(results[call].Number, call);
      EXPECT_EQ(results[call].Connection, results[0].Connection);
    }
    connections.insert(results[0].Connection);
  }
  EXPECT_EQ(connections.size(), size_t{Threads});
}

// A server that never answers: the close shuts the connection down, so the
// call in progress ends at once with 2250, and the close returns after it.
TEST(Concurrency, CloseEndsTheCallInProgressOnTheHandleThenWaitsForIt) {
  std::atomic<bool> testOver{false};
  TFakePortServer server(0, [&](const TFakeRequest&, TFakeConnection&) {
    WaitUntil([&] { return testOver.load(); }, Generous);
  });
  TTestHandle handle(server, true);
  OVX_HANDLE value = handle.Release();
  ASSERT_EQ(OVX_SetTimeout(value, Generous), 0);
  int32_t timeLen = 8;
  int32_t dataLen = 64;
  char time[8];
  char data[64];
  int32_t code = -1;
  std::thread caller([&] { code = OVX_GetLatestPacketAndDiscard(value, &timeLen, time, &dataLen, data); });
  ASSERT_TRUE(server.WaitForRequests(1, Generous));
  EXPECT_EQ(OVX_Close(value), 0);
  testOver = true;
  caller.join();
  // Without the shut-down the call would have waited out its time-out and
  // ended with 1460.
  EXPECT_EQ(code, OVX_ERROR_NOT_CONNECTED);
  EXPECT_EQ(dataLen, 64);
  EXPECT_EQ(timeLen, 8);
}

// Calls racing a close on their handle either run whole before it, are ended
// by it with 2250, or are refused; none touches the freed handle.
TEST(Concurrency, CallsRacingACloseRunWholeOrAreRefused) {
  TFakePortServer server(0, Answer("RREQL", ChunkBytes("RDATA")));
  TTestHandle handle(server, true);
  OVX_HANDLE value = handle.Release();
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int thread = 0; thread < Threads; ++thread)
    threads.emplace_back([&, thread] {
      for (;;) {
        char buffer[8];
        int32_t timeLen = 8;
        int32_t dataLen = 8;
        int32_t code = thread % 2 == 0 ? OVX_GetLatestPacketAndDiscard(value, &timeLen, buffer, &dataLen, buffer)
                                       : OVX_SetFreq(value, 1000);
        ++calls;
        if (code == OVX_ERROR_BAD_UNIT) return;
        EXPECT_TRUE(code == OVX_ERROR_SUCCESS || code == OVX_ERROR_NOT_CONNECTED) << code;
      }
    });
  ASSERT_TRUE(WaitUntil([&] { return calls >= 100; }, Generous));
  EXPECT_EQ(OVX_Close(value), 0);
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
