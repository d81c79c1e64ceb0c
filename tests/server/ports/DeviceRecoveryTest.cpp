// A port whose device fails looks for it again, against a scripted device:
// what it calls, on which thread's behalf, and what it gives back.
#include <vector>

#include "PortServerFixture.h"

using namespace zelnor;

namespace {

using TOp = TScriptedDevice::TOp;

constexpr uint32_t MovedIndex = 9;
constexpr uint32_t VanishedStatus = 1167;
// Short, so that the test need not wait out a second.
constexpr TDeviceRecovery FastRetry{.Enabled = true, .RetryIntervalMs = 10};

class DeviceRecoveryTest : public PortServerFixture {
protected:
  // A streaming input port at 1000 Hz with lines 5 high and 2 low, whose
  // stream then fails with VanishedStatus.
  void StreamAndFail() {
    MakePort(TPortKind::Input);
    ServeRequests();
    auto client = Connect();
    ASSERT_TRUE(client->Send("WFREQ", {{"Hz", Int32Value(1000)}}));
    ASSERT_TRUE(client->Send("WDIO1", {{std::string(1, '\x05'), std::string(1, '\x01')},
                                       {std::string(1, '\x02'), std::string(1, '\x00')}}));
    ASSERT_TRUE(client->Send("GOGO."));
    ASSERT_TRUE(RunUntil([&] { return Server->ClockHz() == 1000 && Server->Running(); }));
    Device.QueueInput("G0101G", VanishedStatus);
    ASSERT_TRUE(RunUntil([&] { return Server->Started() && Server->HasEnded(); }));
    SleepMs(2 * FastRetry.RetryIntervalMs);
  }

  // Calls made from the index-th call on.
  std::vector<TScriptedDevice::TCall> CallsFrom(size_t index) {
    auto calls = Device.Calls();
    return {calls.begin() + static_cast<std::ptrdiff_t>(std::min(index, calls.size())), calls.end()};
  }
};

TEST_F(DeviceRecoveryTest, AFailedDeviceFoundAgainElsewhereGetsBackItsSettingsAndStream) {
  StreamAndFail();
  Device.AddDevice(InputTag, MovedIndex);
  const size_t before = Device.Calls().size();
  ASSERT_EQ(Device.CallCount(TOp::Close), 1u) << "the failed stream is closed once, by its thread";

  const TDeviceChange change = Server->WatchDevice(FastRetry);
  EXPECT_TRUE(change.Lost);
  EXPECT_EQ(change.LostStatus, VanishedStatus);
  EXPECT_TRUE(change.Back);
  EXPECT_TRUE(Server->Working());
  EXPECT_EQ(Server->Status(), 0u);
  EXPECT_EQ(Server->ClockHz(), 1000);
  EXPECT_EQ(Server->ReadCounts().DeviceReconnects, 1u);
  ASSERT_TRUE(RunUntil([&] { return Server->Running(); })) << "the stream runs again";
  ASSERT_TRUE(Device.WaitForCalls(TOp::Frame, 2, Generous));

  // Found by its tag, configured as at start, then the clock and the lines.
  std::vector<TScriptedDevice::TCall> calls = CallsFrom(before);
  const std::vector<TOp> expected = {TOp::GetDevice, TOp::Configure, TOp::SetClocks, TOp::Open,
                                     TOp::Configure, TOp::Write1,    TOp::Write1,    TOp::SetClocks};
  ASSERT_GE(calls.size(), expected.size());
  for (size_t index = 0; index < expected.size(); ++index) {
    EXPECT_EQ(calls[index].Op, expected[index]) << index;
    if (index > 0) {
      EXPECT_EQ(calls[index].DeviceIndex, MovedIndex) << index;
    }
  }
  EXPECT_EQ(calls[5].Number, 2u);
  EXPECT_FALSE(calls[5].Flag);
  EXPECT_EQ(calls[6].Number, 5u);
  EXPECT_TRUE(calls[6].Flag);
  EXPECT_EQ(calls[7].ReadClockHz, 1000.0);
  EXPECT_EQ(calls[7].WriteClockHz, 0.0);
  for (size_t index = expected.size(); index < calls.size(); ++index) {
    if (calls[index].Op == TOp::Frame) {
      EXPECT_EQ(calls[index].DeviceIndex, MovedIndex);
    }
  }
}

// Not found: the status of the failure stays and the next look waits for the
// interval. A configuration that fails closes the stream it opened before
// the next look, and its status is the port's.
TEST_F(DeviceRecoveryTest, LooksAgainOnlyAtTheIntervalUntilTheDeviceConfigures) {
  StreamAndFail();
  Device.AddDevice(InputTag, TDioDevice::NoDevice);
  EXPECT_TRUE(Server->WatchDevice(FastRetry).Lost);
  EXPECT_EQ(Server->Status(), VanishedStatus);
  const size_t looks = Device.CallCount(TOp::GetDevice);
  const TDeviceChange soon = Server->WatchDevice(FastRetry);
  EXPECT_FALSE(soon.Lost || soon.Back);
  EXPECT_EQ(Device.CallCount(TOp::GetDevice), looks) << "not before the interval";

  Device.AddDevice(InputTag, MovedIndex);
  Device.QueueStatus(TOp::Configure, 0);
  Device.QueueStatus(TOp::Configure, 31);
  SleepMs(2 * FastRetry.RetryIntervalMs);
  EXPECT_FALSE(Server->WatchDevice(FastRetry).Back);
  EXPECT_EQ(Server->Status(), 31u);
  const size_t closes = Device.CallCount(TOp::Close);
  SleepMs(2 * FastRetry.RetryIntervalMs);
  EXPECT_TRUE(Server->WatchDevice(FastRetry).Back);
  EXPECT_EQ(Device.CallCount(TOp::Close), closes + 1) << "the stream the failed configuration opened";
}

TEST_F(DeviceRecoveryTest, WithoutRecoveryTheLossIsToldAndNothingIsTried) {
  StreamAndFail();
  const size_t before = Device.Calls().size();
  const TDeviceRecovery off{.Enabled = false};
  EXPECT_TRUE(Server->WatchDevice(off).Lost);
  SleepMs(2 * FastRetry.RetryIntervalMs);
  const TDeviceChange later = Server->WatchDevice(off);
  EXPECT_FALSE(later.Lost || later.Back);
  EXPECT_EQ(Device.Calls().size(), before);
  EXPECT_FALSE(Server->Working());
}

TEST_F(DeviceRecoveryTest, APacketUnderWayWhenTheDeviceFailedIsNotFinishedAfterItsReturn) {
  MakePort(TPortKind::Input);
  ServeRequests();
  auto client = Connect();
  ASSERT_TRUE(client->Send("GOGO."));
  ASSERT_TRUE(RunUntil([&] { return Server->Running(); }));
  Device.QueueInput("G11");
  Device.QueueInput("", VanishedStatus);
  ASSERT_TRUE(RunUntil([&] { return Server->Started() && Server->HasEnded(); }));
  Device.AddDevice(InputTag, MovedIndex);
  SleepMs(2 * FastRetry.RetryIntervalMs);
  ASSERT_TRUE(Server->WatchDevice(FastRetry).Back);
  ASSERT_TRUE(RunUntil([&] { return Server->Running(); }));

  // The samples after the return do not continue the packet before it.
  const size_t frames = Device.CallCount(TOp::Frame);
  Device.QueueInput("0G");
  Device.QueueInput("101G");
  ASSERT_TRUE(Device.WaitForCalls(TOp::Frame, frames + 2, Generous));
  ASSERT_TRUE(RunUntil([&] { return Server->FIFO().Count() > 0; }));
  const TPacketChain packets = Server->FIFO().TakeAll();
  std::vector<std::string> queued;
  for (const TPacketData& packet : packets) queued.emplace_back(packet.Data.begin(), packet.Data.begin() + packet.Len);
  EXPECT_EQ(queued, std::vector<std::string>{"\x05"});
}

}  // namespace
