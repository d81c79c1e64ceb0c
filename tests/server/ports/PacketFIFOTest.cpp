#include "server/ports/PacketFIFO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "ClearRace.h"

using namespace zelnor;

namespace {

// The packet's identity travels in Len, which the queue never reads.
TPacketPtr MakePacket(int32_t id) {
  auto packet = std::make_unique<TPacketData>();
  packet->Len = id;
  packet->Data.assign(8, static_cast<uint8_t>(id));
  return packet;
}

// Long enough for a loaded machine under a sanitizer.
constexpr uint32_t Generous = 20000;

std::vector<int32_t> Ids(const TPacketChain& chain) {
  std::vector<int32_t> ids;
  for (const TPacketData& packet : chain) ids.push_back(packet.Len);
  return ids;
}

std::vector<int32_t> Range(int32_t first, int32_t last) {
  std::vector<int32_t> ids;
  for (int32_t id = first; id <= last; ++id) ids.push_back(id);
  return ids;
}

uint32_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

TEST(PacketFIFO, KeepsTheNewestFourHundredInOrder) {
  TPacketFIFO fifo;
  for (int32_t id = 1; id <= MaxQueuedPackets + 50; ++id) fifo.Push(MakePacket(id));
  EXPECT_EQ(fifo.Count(), MaxQueuedPackets);
  TPacketChain chain = fifo.TakeAll();
  EXPECT_EQ(Ids(chain), Range(51, MaxQueuedPackets + 50));
  EXPECT_EQ(chain.Head()->Prev, nullptr);
}

TPacketChain ChainOf(int32_t first, int32_t last) {
  TPacketChain chain;
  TPacketData* tail = nullptr;
  for (int32_t id = first; id <= last; ++id) chain.Append(MakePacket(id), tail);
  return chain;
}

// Takes without waiting what the queue's count of available packets allows.
int32_t AvailableCounts(TPacketFIFO& fifo) {
  int32_t popped = 0;
  while (fifo.Pop(0)) ++popped;
  return popped;
}

// A chain pushed at once ends as its packets pushed one by one would: the
// same packets queued in the same order, the same ones dropped (handed back
// oldest first) and as many counted, and a consumer's count of available
// packets in step with the queue, whether the queue was empty, part full or
// full and whether the chain fits or overflows it.
TEST(PacketFIFO, PushAllEndsAsPushingEachInTurn) {
  struct TCase {
    int32_t Queued;  // before the chain
    int32_t Added;
  };
  for (TCase c : {TCase{0, 1}, TCase{0, 64}, TCase{350, 64}, TCase{MaxQueuedPackets, 1},
                  TCase{MaxQueuedPackets, 64}, TCase{10, MaxQueuedPackets + 30}}) {
    SCOPED_TRACE(testing::Message() << c.Queued << " queued, " << c.Added << " added");
    TPacketFIFO one, all;
    for (int32_t id = 1; id <= c.Queued; ++id) {
      one.Push(MakePacket(id));
      all.Push(MakePacket(id));
    }
    int32_t droppedOneByOne = 0;
    for (int32_t id = c.Queued + 1; id <= c.Queued + c.Added; ++id) droppedOneByOne += one.Push(MakePacket(id));
    TPacketChain dropped;
    const int32_t droppedAtOnce = all.PushAll(ChainOf(c.Queued + 1, c.Queued + c.Added), dropped);

    const int32_t total = c.Queued + c.Added;
    const int32_t expectedDrops = std::max(total - MaxQueuedPackets, 0);
    EXPECT_EQ(droppedOneByOne, expectedDrops);
    EXPECT_EQ(droppedAtOnce, expectedDrops);
    EXPECT_EQ(Ids(dropped), Range(1, expectedDrops));
    EXPECT_EQ(all.Count(), one.Count());
    EXPECT_EQ(all.Bytes(), one.Bytes());
    EXPECT_EQ(Ids(all.TakeNewest(MaxQueuedPackets)), Ids(one.TakeNewest(MaxQueuedPackets)));
    // The chains taken left the queues empty; put the same back and count.
    all.PushAll(ChainOf(1, 5), dropped);
    one.PushAll(ChainOf(1, 5), dropped);
    EXPECT_EQ(AvailableCounts(all), 5);
    EXPECT_EQ(AvailableCounts(one), 5);
  }
}

TEST(PacketFIFO, AByteBoundDropsTheOldestPastIt) {
  TPacketFIFO fifo;
  // Room for three of MakePacket's 8-byte packets.
  fifo.SetMaxBytes(3 * 8 + 7);
  for (int32_t id = 1; id <= 5; ++id) fifo.Push(MakePacket(id));
  EXPECT_EQ(fifo.Bytes(), 3u * 8);
  // One packet larger than the rest pushes out as many as it needs.
  auto large = std::make_unique<TPacketData>();
  large->Len = 6;
  large->Data.assign(20, 0);
  fifo.Push(std::move(large));
  EXPECT_EQ(fifo.Bytes(), 8u + 20);
  // The counts stay in step with the packets: two pops, then none.
  EXPECT_EQ(fifo.Pop(0)->Len, 5);
  EXPECT_EQ(fifo.Pop(0)->Len, 6);
  EXPECT_FALSE(fifo.Pop(0));
  EXPECT_EQ(fifo.Bytes(), 0u);
}

TEST(PacketFIFO, PopsOldestFirstAndRelinksTheRest) {
  TPacketFIFO fifo;
  for (int32_t id = 1; id <= 3; ++id) fifo.Push(MakePacket(id));
  TPacketPtr first = fifo.Pop(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Len, 1);
  fifo.Push(MakePacket(4));
  EXPECT_EQ(Ids(fifo.TakeAll()), Range(2, 4));
}

TEST(PacketFIFO, PopZeroOnEmptyQueueReturnsAtOnce) {
  // Timed over many calls against a bound that twenty calls each waiting
  // 50 ms would reach, but that a loaded machine keeping this thread from
  // running for a while does not.
  constexpr int Calls = 20;
  TPacketFIFO fifo;
  auto start = std::chrono::steady_clock::now();
  for (int call = 0; call < Calls; ++call) EXPECT_FALSE(fifo.Pop(0));
  EXPECT_LT(ElapsedMs(start), 1000u);
}

TEST(PacketFIFO, InfinitePopWaitsForAPush) {
  TPacketFIFO fifo;
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pushed = true;
    fifo.Push(MakePacket(7));
  });
  TPacketPtr packet = fifo.Pop(InfiniteWait);
  EXPECT_TRUE(pushed);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->Len, 7);
  producer.join();
}

TEST(PacketFIFO, CloseWakesAnInfinitePopAndLaterPopsReturnNothing) {
  TPacketFIFO fifo;
  std::atomic<bool> returned{false};
  std::thread consumer([&] {
    EXPECT_FALSE(fifo.Pop(InfiniteWait));
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(returned);
  fifo.Close();
  consumer.join();
  EXPECT_TRUE(fifo.Closing());

  fifo.Push(MakePacket(1));
  EXPECT_FALSE(fifo.Pop(InfiniteWait));
  EXPECT_EQ(fifo.Count(), 1);
}

// Packets taken other than by a waiting Pop must take their semaphore counts
// with them; otherwise a later Pop returns none instead of waiting.
TEST(PacketFIFO, TakeAllAndClearLeaveNoCountsBehind) {
  for (bool useClear : {false, true}) {
    SCOPED_TRACE(useClear ? "Clear" : "TakeAll");
    TPacketFIFO fifo;
    for (int32_t id = 1; id <= MaxQueuedPackets + 10; ++id) fifo.Push(MakePacket(id));
    if (useClear)
      fifo.Clear();
    else
      EXPECT_EQ(fifo.TakeAll().Head()->Len, 11);
    EXPECT_EQ(fifo.Count(), 0);
    EXPECT_FALSE(fifo.Pop(0));

    std::thread producer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      fifo.Push(MakePacket(99));
    });
    TPacketPtr packet = fifo.Pop(InfiniteWait);
    producer.join();
    ASSERT_TRUE(packet) << "Pop woke on a stale count";
    EXPECT_EQ(packet->Len, 99);
  }
}

TEST(PacketFIFO, ClearThenPushMakesAnInfinitePopReturnAtOnce) {
  TPacketFIFO fifo;
  fifo.Push(MakePacket(1));
  fifo.Clear();
  fifo.Push(MakePacket(2));
  TPacketPtr packet = fifo.Pop(InfiniteWait);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->Len, 2);
}

// A Push wakes a Pop without limit, but a clear may take the packet before
// the woken Pop reaches the queue; that Pop then returns nothing though the
// queue is not closing, and does not wait on. Push and clear go on until that
// race has been seen.
TEST(PacketFIFO, AnInfinitePopWokenForAPacketAClearTookReturnsNothing) {
  TPacketFIFO fifo;
  std::atomic<int> nothings{0};
  std::thread consumer([&] {
    while (!fifo.Closing())
      if (!fifo.Pop(InfiniteWait) && !fifo.Closing()) ++nothings;
  });
  std::minstd_rand random(1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Generous);
  while (nothings == 0 && std::chrono::steady_clock::now() < deadline) {
    PushThenClear(fifo, MakePacket(1), random);
  }
  EXPECT_GT(nothings, 0);
  fifo.Close();
  consumer.join();
}

// The older packets stay queued with their counts, so Pop still finds each
// of them and then waits.
TEST(PacketFIFO, TakeNewestLeavesTheOlderPacketsQueued) {
  TPacketFIFO fifo;
  for (int32_t id = 1; id <= 5; ++id) fifo.Push(MakePacket(id));
  EXPECT_EQ(Ids(fifo.TakeNewest(2)), (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(Ids(fifo.TakeNewest(0)), std::vector<int32_t>{});
  EXPECT_EQ(fifo.Count(), 3);
  for (int32_t id = 1; id <= 2; ++id) {
    TPacketPtr packet = fifo.Pop(0);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->Len, id);
  }
  EXPECT_EQ(Ids(fifo.TakeNewest(10)), std::vector<int32_t>{3});

  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    fifo.Push(MakePacket(6));
  });
  TPacketPtr packet = fifo.Pop(InfiniteWait);
  producer.join();
  ASSERT_TRUE(packet) << "Pop woke on a count a taken packet left behind";
  EXPECT_EQ(packet->Len, 6);
}

TEST(PacketFIFO, TakeAllOfEmptyQueueIsEmpty) {
  TPacketFIFO fifo;
  EXPECT_TRUE(fifo.TakeAll().Empty());
}

TEST(PacketChain, HandsOutOldestOrNewest) {
  TPacketFIFO fifo;
  for (int32_t id = 1; id <= 4; ++id) fifo.Push(MakePacket(id));
  TPacketChain chain = fifo.TakeAll();
  TPacketPtr oldest = chain.PopFront();
  EXPECT_EQ(oldest->Len, 1);
  EXPECT_EQ(oldest->Next, nullptr);
  TPacketPtr newest = chain.TakeNewest();
  EXPECT_EQ(newest->Len, 4);
  EXPECT_EQ(newest->Prev, nullptr);
  EXPECT_TRUE(chain.Empty());
  EXPECT_FALSE(chain.PopFront());
  EXPECT_FALSE(chain.TakeNewest());

  fifo.Push(MakePacket(5));
  EXPECT_EQ(fifo.TakeAll().TakeNewest()->Len, 5);
}

// Each producer stamps its packets with a rising number; a consumer must see
// every producer's numbers rising and, when the queue never overflowed, all of
// them exactly once.
class PacketFIFOConcurrency : public ::testing::Test {
protected:
  static constexpr int32_t Producers = 3;
  static constexpr int32_t PacketsPerProducer = 20000;

  static TPacketPtr Stamped(int32_t producer, int32_t sequence) {
    return MakePacket(producer * PacketsPerProducer + sequence);
  }

  // Checks order per producer and returns how many packets each one got.
  static std::vector<int32_t> CheckOrder(const std::vector<int32_t>& received) {
    std::vector<int32_t> last(Producers, -1);
    std::vector<int32_t> counts(Producers, 0);
    for (int32_t id : received) {
      int32_t producer = id / PacketsPerProducer;
      int32_t sequence = id % PacketsPerProducer;
      EXPECT_GT(sequence, last[producer]) << "producer " << producer;
      last[producer] = sequence;
      ++counts[producer];
    }
    return counts;
  }
};

TEST_F(PacketFIFOConcurrency, NothingIsLostWhileTheQueueStaysWithinItsBound) {
  TPacketFIFO fifo;
  TSemaphore credits(MaxQueuedPackets, MaxQueuedPackets);
  std::vector<std::thread> producers;
  for (int32_t p = 0; p < Producers; ++p)
    producers.emplace_back([&, p] {
      for (int32_t s = 0; s < PacketsPerProducer; ++s) {
        credits.Wait(InfiniteWait);
        fifo.Push(Stamped(p, s));
      }
    });

  // One consumer pops as an output port does, the other takes whole chains
  // as an input port's request handler does.
  constexpr int32_t Total = Producers * PacketsPerProducer;
  std::atomic<int32_t> receivedTotal{0};
  std::vector<int32_t> byPop, byTakeAll;
  std::thread popper([&] {
    while (receivedTotal < Total) {
      if (TPacketPtr packet = fifo.Pop(5)) {
        byPop.push_back(packet->Len);
        ++receivedTotal;
        credits.Release();
      }
    }
  });
  std::thread taker([&] {
    while (receivedTotal < Total) {
      TPacketChain chain = fifo.TakeAll();
      int32_t n = 0;
      for (const TPacketData& packet : chain) {
        byTakeAll.push_back(packet.Len);
        ++n;
      }
      if (n > 0) {
        receivedTotal += n;
        credits.Release(n);
      } else {
        std::this_thread::yield();
      }
    }
  });
  for (auto& producer : producers) producer.join();
  popper.join();
  taker.join();

  std::vector<int32_t> popCounts = CheckOrder(byPop);
  std::vector<int32_t> takeCounts = CheckOrder(byTakeAll);
  for (int32_t p = 0; p < Producers; ++p) EXPECT_EQ(popCounts[p] + takeCounts[p], PacketsPerProducer);
  EXPECT_EQ(fifo.Count(), 0);
}

TEST_F(PacketFIFOConcurrency, OverflowDropsOnlyTheOldest) {
  TPacketFIFO fifo;
  std::atomic<int32_t> producersLeft{Producers};
  std::vector<std::thread> producers;
  for (int32_t p = 0; p < Producers; ++p)
    producers.emplace_back([&, p] {
      for (int32_t s = 0; s < PacketsPerProducer; ++s) fifo.Push(Stamped(p, s));
      --producersLeft;
    });

  std::vector<int32_t> received;
  while (producersLeft > 0) {
    EXPECT_LE(fifo.Count(), MaxQueuedPackets);
    for (const TPacketData& packet : fifo.TakeAll()) received.push_back(packet.Len);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  for (auto& producer : producers) producer.join();
  EXPECT_LE(fifo.Count(), MaxQueuedPackets);
  CheckOrder(received);

  // Drops take only from the head, so what is left of each producer is an
  // unbroken run that ends with its last packet.
  std::vector<std::vector<int32_t>> left(Producers);
  for (const TPacketData& packet : fifo.TakeAll())
    left[packet.Len / PacketsPerProducer].push_back(packet.Len % PacketsPerProducer);
  for (int32_t p = 0; p < Producers; ++p) {
    if (left[p].empty()) continue;
    EXPECT_EQ(left[p].back(), PacketsPerProducer - 1) << "producer " << p;
    EXPECT_EQ(left[p].back() - left[p].front() + 1, static_cast<int32_t>(left[p].size())) << "producer " << p;
  }
}

}  // namespace
