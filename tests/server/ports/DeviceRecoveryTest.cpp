// A port whose device fails looks for it again, against a scripted device:
// what it calls, on which thread's behalf, and what it gives back.
#include <algorithm>
#include <chrono>
#include <vector>

#include "PortServerFixture.h"

using namespace zelnor;

namespace {

using TOp = TScriptedDevice::TOp;

constexpr uint32_t MovedIndex = 9;
constexpr uint32_t VanishedStatus = 1167;
constexpr uint32_t RefusedStatus = 87;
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

// A device that fails however long after it came back is looked for at
// once: the days around the marks where 32-bit milliseconds turn negative
// (24.9 days) and wrap (49.7 days).
TEST_F(DeviceRecoveryTest, ADeviceFailingDaysAfterItCameBackIsLookedForAtOnce) {
  using TDays = std::chrono::duration<int64_t, std::ratio<86400>>;
  for (int64_t days : {0, 10, 24, 25, 30, 49, 50, 400}) {
    SCOPED_TRACE(days);
    TSteadyClock::duration shift{};
    TimeSource = [&shift] { return TSteadyClock::now() + shift; };
    MakePort(TPortKind::Input);
    ServeRequests();
    auto client = Connect();
    ASSERT_TRUE(client->Send("GOGO."));
    ASSERT_TRUE(RunUntil([&] { return Server->Running(); }));
    // Past the interval a device that fails again soon waits out.
    SleepMs(2 * FastRetry.RetryIntervalMs);
    shift = TDays(days);
    Device.QueueInput("G0G", VanishedStatus);
    ASSERT_TRUE(RunUntil([&] { return Server->Started() && Server->HasEnded(); }));

    const TDeviceChange change = Server->WatchDevice(FastRetry);
    EXPECT_TRUE(change.Lost);
    EXPECT_TRUE(change.Back) << "not looked for at once";
    EXPECT_TRUE(Server->Working());
    client.reset();
    Server.reset();
    TimeSource = {};
  }
}

// The refusal takes the port out with its own status, which the stream's
// later passes leave alone; the device comes back with the clock it had
// accepted, not with the one it refuses.
TEST_F(DeviceRecoveryTest, ARefusedClockIsNotKeptAndTheDeviceComesBackWithTheLastOneAccepted) {
  MakePort(TPortKind::Input);
  ServeRequests();
  auto client = Connect();
  ASSERT_TRUE(client->Send("WFREQ", {{"Hz", Int32Value(1000)}}));
  ASSERT_TRUE(client->Send("GOGO."));
  ASSERT_TRUE(RunUntil([&] { return Server->ClockHz() == 1000 && Server->Running(); }));
  Device.QueueStatus(TOp::SetClocks, RefusedStatus);
  ASSERT_TRUE(client->Send("WFREQ", {{"Hz", Int32Value(5000)}}));
  ASSERT_TRUE(RunUntil([&] { return !Server->Working(); }));
  const size_t frames = Device.CallCount(TOp::Frame);
  ASSERT_TRUE(Device.WaitForCalls(TOp::Frame, frames + 3, Generous)) << "the stream runs on until stopped";
  EXPECT_EQ(Server->Status(), RefusedStatus);
  EXPECT_EQ(Server->ClockHz(), 1000);
  // Its answer to the working question carries the refusal's status.
  const std::unique_ptr<TDIFFChunk> answer = Exchange(*client, "OKOK?");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->SaveToString(), ProbeAnswer());

  TDeviceChange change = Server->WatchDevice(FastRetry);
  EXPECT_TRUE(change.Lost);
  EXPECT_EQ(change.LostStatus, RefusedStatus);
  ASSERT_TRUE(RunUntil([&] { return Server->HasEnded(); }));
  EXPECT_EQ(Server->Status(), RefusedStatus) << "the stream's close must not hide the refusal";
  const size_t before = Device.Calls().size();
  change = Server->WatchDevice(FastRetry);
  ASSERT_TRUE(change.Back);
  EXPECT_FALSE(change.ClockNotRestored);
  EXPECT_EQ(Server->ClockHz(), 1000);
  const auto calls = CallsFrom(before);
  ASSERT_FALSE(calls.empty());
  auto lastClock = std::find_if(calls.rbegin(), calls.rend(), [](const auto& call) { return call.Op == TOp::SetClocks; });
  ASSERT_NE(lastClock, calls.rend());
  EXPECT_EQ(lastClock->ReadClockHz, 1000.0);
  ASSERT_TRUE(RunUntil([&] { return Server->Running(); })) << "the stream runs again";
}

// A setting the device refuses to take again is left off rather than
// keeping the port out: the port comes back without it and tells which.
TEST_F(DeviceRecoveryTest, ASettingTheReturningDeviceRefusesIsLeftOffAndTold) {
  StreamAndFail();
  Device.AddDevice(InputTag, MovedIndex);
  // The start's clocks, then the restored one.
  Device.QueueStatus(TOp::SetClocks, 0);
  Device.QueueStatus(TOp::SetClocks, RefusedStatus);
  Device.QueueStatus(TOp::Write1, 31);
  const TDeviceChange change = Server->WatchDevice(FastRetry);
  ASSERT_TRUE(change.Back);
  EXPECT_TRUE(Server->Working());
  EXPECT_EQ(Server->Status(), 0u);
  EXPECT_TRUE(change.ClockNotRestored);
  EXPECT_EQ(change.ClockNotRestoredHz, 1000);
  EXPECT_EQ(change.LinesNotRestored, 1u << 2) << "line 2, written first, was refused";
  EXPECT_EQ(change.NotRestoredStatus, 31u);
  EXPECT_EQ(Server->ClockHz(), 0) << "the clock is off, as the device was configured";
}

// Lines set while the device is out reach no device index, which may by then
// be another device's; they are written, with those set before, when it is
// back.
TEST_F(DeviceRecoveryTest, LinesSetWhileTheDeviceIsOutWaitForItsReturn) {
  StreamAndFail();
  EXPECT_TRUE(Server->WatchDevice({.Enabled = false, .RetryIntervalMs = FastRetry.RetryIntervalMs}).Lost);
  auto client = Connect();
  const size_t writes = Device.CallCount(TOp::Write1);
  EXPECT_EQ(RepliesTo(*client, "WDIO1", {{std::string(1, '\x07'), std::string(1, '\x01')}}), 0u);
  EXPECT_EQ(Device.CallCount(TOp::Write1), writes) << "written to the old device index";

  Device.AddDevice(InputTag, MovedIndex);
  const size_t before = Device.Calls().size();
  ASSERT_TRUE(Server->WatchDevice(FastRetry).Back);
  std::vector<uint32_t> lines;
  for (const auto& call : CallsFrom(before)) {
    if (call.Op != TOp::Write1) continue;
    EXPECT_EQ(call.DeviceIndex, MovedIndex);
    lines.push_back(call.Number);
  }
  EXPECT_EQ(lines, (std::vector<uint32_t>{2, 5, 7}));
}

}  // namespace
