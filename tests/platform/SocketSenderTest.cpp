// The sending half of a connection: order, wholeness and bounds with a peer
// that reads slowly, and close racing the threads that send. Built into the
// Linux tests and into the Windows ones, where only the send thread sends.
#include "platform/SocketSender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/SocketLibrary.h"
#include "SocketPair.h"

using namespace zelnor;

namespace {

// Far beyond what the loopback connection buffers, so that sends are cut
// short and the rest waits for the send thread.
constexpr size_t LargeMessageBytes = 8u << 20;

// The sender over the client end of a connected pair, with its send thread.
class SocketSenderTest : public testing::Test {
protected:
  explicit SocketSenderTest(size_t maxPendingBytes = SIZE_MAX) : FSender(FPair.Client, maxPendingBytes) {
    FSendThread = std::thread([this] { FSender.RunSendThread(); });
  }
  ~SocketSenderTest() override {
    FPair.Client.Shutdown();
    FSender.Stop();
    FSendThread.join();
  }

  // What the server end receives, read in small pieces with pauses at first
  // so that the sender meets a full buffer.
  std::string ReceiveSlowly(size_t length) {
    std::string received;
    char buffer[4096];
    while (received.size() < length) {
      if (received.size() < 64 * sizeof buffer) std::this_thread::sleep_for(std::chrono::microseconds(200));
      int64_t count = FPair.Server.Recv(buffer, sizeof buffer);
      if (count <= 0) break;
      received.append(buffer, static_cast<size_t>(count));
    }
    return received;
  }

  TSocketLibrary FLibrary{2, 0};
  TConnectedPair FPair;
  TSocketSender FSender;
  std::thread FSendThread;
};

// Message i of a sender: a header naming both, then filler up to its size.
std::string Message(char sender, size_t index, size_t size) {
  std::string message = "<" + std::string(1, sender) + std::to_string(index) + ">";
  message.resize(std::max(size, message.size()), static_cast<char>('a' + index % 26));
  return message;
}

TEST_F(SocketSenderTest, MessagesArriveWholeAndInOrderPastAFullBuffer) {
  const std::vector<size_t> sizes = {5, LargeMessageBytes, 7, 3, LargeMessageBytes / 2, 1, 65536, 9};
  std::string expected;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string message = Message('m', i, sizes[i]);
    expected += message;
    // Returns with the peer not reading: a caller never waits for the network.
    EXPECT_TRUE(FSender.Send(std::move(message)));
  }
  EXPECT_EQ(ReceiveSlowly(expected.size()), expected);
}

TEST_F(SocketSenderTest, ConcurrentSendersNeverInterleaveAndEachKeepsItsOrder) {
  constexpr size_t PerSender = 40;
  const std::vector<char> senders = {'x', 'y', 'z'};
  auto size = [](size_t index) { return index % 7 == 3 ? LargeMessageBytes / 8 : 16 + index; };
  size_t total = 0;
  for (size_t i = 0; i < PerSender; ++i) total += senders.size() * Message('x', i, size(i)).size();

  std::vector<std::thread> threads;
  for (char sender : senders)
    threads.emplace_back([&, sender] {
      for (size_t i = 0; i < PerSender; ++i) EXPECT_TRUE(FSender.Send(Message(sender, i, size(i))));
    });
  std::string received = ReceiveSlowly(total);
  for (auto& thread : threads) thread.join();

  ASSERT_EQ(received.size(), total);
  std::map<char, size_t> next;
  for (size_t at = 0; at < received.size();) {
    ASSERT_EQ(received[at], '<') << "a message does not start at byte " << at;
    char sender = received[at + 1];
    std::string expected = Message(sender, next[sender], size(next[sender]));
    ASSERT_EQ(received.compare(at, expected.size(), expected), 0) << "message " << next[sender] << " of " << sender;
    at += expected.size();
    ++next[sender];
  }
  for (char sender : senders) EXPECT_EQ(next[sender], PerSender) << sender;
}

class BoundedSocketSenderTest : public SocketSenderTest {
protected:
  BoundedSocketSenderTest() : SocketSenderTest(LargeMessageBytes) {}
};

// The bound counts what is queued or being written, not what the system
// already took: sending to a peer that does not read is refused only past it.
TEST_F(BoundedSocketSenderTest, RefusesWhatWouldPassTheBoundUntilThePeerReads) {
  constexpr size_t MessageBytes = 1u << 20;
  std::string accepted;
  size_t index = 0;
  for (std::string message = Message('b', index, MessageBytes); FSender.Send(message);
       message = Message('b', ++index, MessageBytes)) {
    accepted += message;
    ASSERT_LT(accepted.size(), 64 * LargeMessageBytes) << "the bound never took effect";
  }
  EXPECT_GE(accepted.size(), LargeMessageBytes - MessageBytes);
  EXPECT_EQ(ReceiveSlowly(accepted.size()), accepted);

  // Everything written: the whole bound is free again, as soon as the send
  // thread has counted its last write done.
  std::string whole = Message('b', index + 1, LargeMessageBytes);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!FSender.Send(whole) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ReceiveSlowly(whole.size()), whole);
}

TEST(SendBudget, CountsAMessageOnceHoweverManyQueuesHoldIt) {
  TSendBudget budget(100);
  auto sixty = std::make_shared<const std::string>(60, 's');
  auto fifty = std::make_shared<const std::string>(50, 'f');
  EXPECT_TRUE(budget.Enter(sixty));
  EXPECT_TRUE(budget.Enter(sixty));
  EXPECT_EQ(budget.Bytes(), 60u);
  EXPECT_FALSE(budget.Enter(fifty));
  budget.Leave(sixty);
  EXPECT_FALSE(budget.Enter(fifty)) << "still held by one queue";
  budget.Leave(sixty);
  EXPECT_EQ(budget.Bytes(), 0u);
  EXPECT_TRUE(budget.Enter(fifty));
}

// A small message held many times costs far more than its bytes: each
// holding is counted too, so that the bound is met by many small messages as
// by a few large ones.
TEST(SendBudget, CountsEachHoldingAtItsCost) {
  constexpr size_t EntryCost = 30;
  TSendBudget budget(100, EntryCost);
  auto ten = std::make_shared<const std::string>(10, 't');
  auto five = std::make_shared<const std::string>(5, 'f');
  EXPECT_TRUE(budget.Enter(ten));
  EXPECT_TRUE(budget.Enter(ten));
  EXPECT_EQ(budget.Bytes(), 10u + 2 * EntryCost);
  EXPECT_FALSE(budget.Enter(five)) << "35 more would pass 100";
  EXPECT_TRUE(budget.Enter(ten));
  EXPECT_FALSE(budget.Enter(ten)) << "another holding would pass 100";
  for (int holding = 0; holding < 3; ++holding) budget.Leave(ten);
  EXPECT_EQ(budget.Bytes(), 0u);
  EXPECT_TRUE(budget.Enter(five));
  EXPECT_EQ(budget.Bytes(), 5u + EntryCost);
}

// Two senders sharing a budget, their peers not reading: one message queued
// in both costs it once, a second one that would pass it is refused, and
// everything is given back once written.
TEST(SendBudget, BoundsWhatSendersSharingItQueue) {
  TSocketLibrary library{2, 0};
  TSendBudget budget(LargeMessageBytes + LargeMessageBytes / 2);
  TConnectedPair pairs[2];
  TSocketSender first(pairs[0].Client, SIZE_MAX, &budget);
  TSocketSender second(pairs[1].Client, SIZE_MAX, &budget);
  std::thread threads[] = {std::thread([&] { first.RunSendThread(); }),
                           std::thread([&] { second.RunSendThread(); })};

  auto shared = std::make_shared<const std::string>(Message('s', 0, LargeMessageBytes));
  EXPECT_TRUE(first.Send(shared));
  EXPECT_TRUE(second.Send(shared));
  EXPECT_LE(budget.Bytes(), shared->size());
  EXPECT_FALSE(first.Send(Message('t', 1, LargeMessageBytes))) << "past the budget";

  for (TConnectedPair& pair : pairs) EXPECT_EQ(ReceiveExactly(pair.Server, shared->size()), *shared);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (budget.Bytes() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(budget.Bytes(), 0u);

  for (TConnectedPair& pair : pairs) pair.Client.Shutdown();
  first.Stop();
  second.Stop();
  for (std::thread& thread : threads) thread.join();
}

TEST_F(SocketSenderTest, CloseRacingSendersEndsEveryoneCleanly) {
  constexpr size_t PerSender = 100;
  std::vector<std::thread> threads;
  for (char sender : {'p', 'q'})
    threads.emplace_back([&, sender] {
      for (size_t i = 0; i < PerSender; ++i) FSender.Send(Message(sender, i, i % 3 == 0 ? 100000 : 20));
    });
  EXPECT_GE(ReceiveExactly(FPair.Server, 100000).size(), 100000u);
  FPair.Client.Close();
  for (auto& thread : threads) thread.join();
  // A send on the closed handle returns and touches no descriptor.
  EXPECT_TRUE(FSender.Send("late"));
  EXPECT_FALSE(FPair.Client.IsOpen());
}

}  // namespace
