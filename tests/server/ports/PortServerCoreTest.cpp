// Binding, configuration, the clock, the clear handshake and the stream
// thread's end, against a scripted device.
#include <chrono>
#include <ostream>
#include <vector>

#include "PortServerFixture.h"

using namespace zelnor;

namespace {

using TOp = TScriptedDevice::TOp;

// Reduces a recorded call list to its operations alone, so a test can check the order of device
// calls without comparing the arguments of each.
std::vector<TOp> Ops(const std::vector<TScriptedDevice::TCall>& calls) {
  std::vector<TOp> ops;
  for (const auto& call : calls) ops.push_back(call.Op);
  return ops;
}

// These are the two Configure payloads that binding sends, one before the clocks are set and the
// stream is opened and one after. They differ only in the last byte, 3 and then 0.
const std::vector<uint8_t> ConfigureWhileSetting = {7, 0xFF, 0xFF, 0xFF, 0xFF, 3};
const std::vector<uint8_t> ConfigureDone = {7, 0xFF, 0xFF, 0xFF, 0xFF, 0};

using PortServerCoreTest = PortServerFixture;

// No device carries the tag, so binding stops after the single GetDevice lookup. The listener
// still comes up and takes a client.
TEST_F(PortServerCoreTest, PortWithoutDeviceHasStatus2AndStillAcceptsClients) {
  MakePort(TPortKind::Input, TDeviceState::Missing);

  EXPECT_EQ(Server->Status(), 2u);
  EXPECT_FALSE(Server->Working());
  EXPECT_TRUE(Server->IsInput());
  EXPECT_EQ(Server->DeviceIndex(), TDioDevice::NoDevice);
  auto calls = Device.Calls();
  ASSERT_EQ(Ops(calls), std::vector<TOp>{TOp::GetDevice});
  EXPECT_EQ(calls[0].Number, 0u) << "EEPROM start address";
  // InputTag 0x12340000 written this way gives the bytes 00 00 34 12.
  EXPECT_EQ(calls[0].Bytes, (std::vector<uint8_t>{0x00, 0x00, 0x34, 0x12})) << "tag, least significant byte first";

  auto client = Connect();
  EXPECT_TRUE(RunUntil([&] { return Server->ClientCount() == 1; }));
}

class PortKindTest : public PortServerFixture, public testing::WithParamInterface<TPortKind> {};

// The name generator gives each instance the suffix Input or Output instead of an index.
INSTANTIATE_TEST_SUITE_P(BothKinds, PortKindTest, testing::Values(TPortKind::Input, TPortKind::Output),
                         [](const auto& info) { return info.param == TPortKind::Input ? "Input" : "Output"; });

// Binding makes five calls in a fixed order: lookup, configure, both clocks at zero, open, then
// configure again. Each call after the lookup goes to the found index, 3 for input and 7 for
// output.
TEST_P(PortKindTest, BindingConfiguresTheFoundDeviceStepByStep) {
  MakePort(GetParam());
  bool input = GetParam() == TPortKind::Input;
  uint32_t index = input ? InputIndex : OutputIndex;

  EXPECT_TRUE(Server->Working());
  EXPECT_EQ(Server->Status(), 0u);
  auto calls = Device.Calls();
  ASSERT_EQ(Ops(calls), (std::vector<TOp>{TOp::GetDevice, TOp::Configure, TOp::SetClocks, TOp::Open, TOp::Configure}));
  EXPECT_EQ(calls[1].Bytes, ConfigureWhileSetting);
  EXPECT_EQ(calls[2].ReadClockHz, 0.0);
  EXPECT_EQ(calls[2].WriteClockHz, 0.0);
  EXPECT_EQ(calls[3].Flag, input) << "the stream opens in the port's direction";
  EXPECT_EQ(calls[4].Bytes, ConfigureDone);
  // The loop starts at 1 because call 0 is the GetDevice lookup, which the op list above already
  // checks.
  for (size_t call = 1; call < calls.size(); ++call) EXPECT_EQ(calls[call].DeviceIndex, index);
}

// The first SetClocks call is binding's own, with both clocks at zero, so the requested clock is
// the second call. Only the clock of the port's direction gets 40 MHz, and the other stays at 0.
TEST_P(PortKindTest, SetClockDrivesTheClockOfThePortsDirection) {
  MakePort(GetParam());
  Server->SetClock(40000000);

  auto clocks = Device.Calls(TOp::SetClocks);
  ASSERT_EQ(clocks.size(), 2u);
  bool input = GetParam() == TPortKind::Input;
  EXPECT_EQ(clocks[1].ReadClockHz, input ? 40000000.0 : 0.0);
  EXPECT_EQ(clocks[1].WriteClockHz, input ? 0.0 : 40000000.0);
  EXPECT_EQ(Server->ClockHz(), 40000000);
  EXPECT_TRUE(Server->Working());
}

// Each case lists the statuses queued before binding, how many device calls binding makes before
// it stops, and the status the port then reports.
struct TConfigureFailure {
  const char* Step;
  std::vector<std::pair<TOp, uint32_t>> Statuses;  // queued in order
  size_t CallsMade;                                // GetDevice included
  uint32_t Expected;
};

class ConfigureFailureTest : public PortServerFixture, public testing::WithParamInterface<TConfigureFailure> {};

TEST_P(ConfigureFailureTest, StopsAtTheFailingStepAndKeepsItsStatus) {
  // The statuses are queued per operation, in order, so the first call of that operation returns
  // the first queued status.
  for (const auto& [op, status] : GetParam().Statuses) Device.QueueStatus(op, status);
  MakePort(TPortKind::Input);

  EXPECT_EQ(Server->Status(), GetParam().Expected);
  EXPECT_FALSE(Server->Working());
  EXPECT_EQ(Device.Calls().size(), GetParam().CallsMade);
  EXPECT_NE(Port(), 0) << "a port whose device fails still listens";
}

// CallsMade counts GetDevice too, so a failing first Configure stops at 2 calls, SetClocks at 3
// and Open at 4. The second-Configure case queues 0 for the first Configure so that the failure
// lands on call 5.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, ConfigureFailureTest,
    testing::Values(TConfigureFailure{"FirstConfigure", {{TOp::Configure, 31}}, 2, 31},
                    TConfigureFailure{"Clocks", {{TOp::SetClocks, 87}}, 3, 87},
                    TConfigureFailure{"Open", {{TOp::Open, 1167}}, 4, 1167},
                    TConfigureFailure{"SecondConfigure", {{TOp::Configure, 0}, {TOp::Configure, 0xE0000001}}, 5,
                                      0xE0000001}),
    [](const auto& info) { return std::string(info.param.Step); });

// The refused clock is not the port's: recovery would give it back to the
// device, which would refuse it again and again.
TEST_F(PortServerCoreTest, RefusedClockTakesThePortOutOfServiceAndKeepsTheLastOneAccepted) {
  // The 500 Hz request is accepted. The queued 1784 then fails only the 1000 Hz request, so
  // ClockHz stays at 500.
  MakePort(TPortKind::Output);
  Server->SetClock(500);
  Device.QueueStatus(TOp::SetClocks, 1784);
  Server->SetClock(1000);

  EXPECT_FALSE(Server->Working());
  EXPECT_EQ(Server->Status(), 1784u);
  EXPECT_EQ(Server->ClockHz(), 500);
}

// The wall time one clear takes.
template <typename TServer>
std::chrono::milliseconds TimeClear(TServer& server) {
  // A steady clock is used so that a change of the system time cannot stretch or shrink the
  // measured wait.
  auto start = std::chrono::steady_clock::now();
  server.ClearStream();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// With no stream loop running, nothing could acknowledge the clear, so ClearStream must not wait.
// The 900 ms bound separates this case from the one-second wait tested below.
TEST_F(PortServerCoreTest, ClearOnAPortNotStreamingEmptiesDeviceAndQueueWithoutWaiting) {
  MakePort(TPortKind::Input);
  Server->FIFO().Push(Packet("ab", 1.0));

  EXPECT_LT(TimeClear(*Server).count(), 900);
  EXPECT_EQ(Server->FIFO().Count(), 0);
  EXPECT_FALSE(Server->Clearing());
  auto clears = Device.Calls(TOp::ClearFIFO);
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0].Number, 5u) << "clear method";
  EXPECT_EQ(clears[0].DeviceIndex, InputIndex);
}

// The idle loop acknowledges within about a millisecond of seeing Clearing, so the clear returns
// well before the one-second limit and still empties the queue.
TEST_F(PortServerCoreTest, ClearReturnsAsSoonAsTheStreamLoopAcknowledges) {
  auto& server = MakeIdleLoopPort(TPortKind::Input, TIdleLoopServer::TClearAnswer::Acknowledge);
  server.StartStreaming();
  ASSERT_TRUE(RunUntil([&] { return server.Running(); }));
  server.FIFO().Push(Packet("ab", 1.0));

  EXPECT_LT(TimeClear(server).count(), 900);
  EXPECT_EQ(server.FIFO().Count(), 0);
  EXPECT_FALSE(server.Clearing());
}

// The bounds of 990 and 10000 ms allow for timer slack. They reject a clear that returned early on
// the five stale acknowledgements, and one that never returned. The queue must be emptied even
// without an answer.
TEST_F(PortServerCoreTest, ClearWaitsAboutOneSecondForALoopThatNeverAcknowledges) {
  auto& server = MakeIdleLoopPort(TPortKind::Output, TIdleLoopServer::TClearAnswer::Ignore);
  server.StartStreaming();
  ASSERT_TRUE(RunUntil([&] { return server.Running(); }));
  server.FIFO().Push(Packet("ab", 1.0));
  // Left from an earlier clear; they must not count as this clear's answer.
  server.LeaveStaleAcknowledgements(5);

  auto took = TimeClear(server);
  EXPECT_GE(took.count(), 990);
  EXPECT_LT(took.count(), 10000);
  EXPECT_EQ(server.FIFO().Count(), 0);
}

// Reading the queued input yields status 31. The stream thread is expected to stop, close the
// device once, and keep 31 rather than the close's status 6.
TEST_F(PortServerCoreTest, DeviceErrorInTheStreamEndsItForGoodAndKeepsTheError) {
  MakePort(TPortKind::Input);
  Device.SetDefaultStatus(TOp::Close, 6);
  Device.QueueInput("G0101G", 31);
  Server->StartStreaming();

  ASSERT_TRUE(Device.WaitForCalls(TOp::Close, 1, Generous));
  ASSERT_TRUE(RunUntil([&] { return !Server->Running(); }));
  EXPECT_FALSE(Server->Working());
  EXPECT_EQ(Server->Status(), 31u) << "the close status does not replace the error";

  // A second StartStreaming after the error must start nothing, so Close is still counted once.
  Server->StartStreaming();
  EXPECT_FALSE(Server->Running());
  EXPECT_EQ(Device.CallCount(TOp::Close), 1u) << "the stream thread runs once";
}

// Each case records how the port was bound before destruction, whether streaming started, and how
// many Close calls destruction must leave on record.
struct TReleaseCase {
  const char* Name;
  TDeviceState State;
  std::vector<std::pair<TOp, uint32_t>> Statuses;  // queued before binding
  bool Streamed;
  size_t Closes;
};

// Printing a case by its name makes gtest messages name the case instead of dumping its bytes.
void PrintTo(const TReleaseCase& release, std::ostream* out) {
  *out << release.Name;
}

class StreamReleaseTest : public PortServerFixture, public testing::WithParamInterface<TReleaseCase> {};

// Whoever opens the device next, another port server of the same process
// among them, finds it free.
TEST_P(StreamReleaseTest, DestructionLeavesNoStreamItOpenedOpen) {
  for (const auto& [op, status] : GetParam().Statuses) Device.QueueStatus(op, status);
  MakePort(TPortKind::Output, GetParam().State);
  if (GetParam().Streamed) {
    Server->StartStreaming();
    ASSERT_TRUE(RunUntil([&] { return Server->Running(); }));
  }

  // Destruction closes the stream only where Open succeeded, and every Close must target the
  // output index 7.
  Server.reset();
  auto closes = Device.Calls(TOp::Close);
  ASSERT_EQ(closes.size(), GetParam().Closes);
  for (const auto& close : closes) EXPECT_EQ(close.DeviceIndex, OutputIndex);
}

// FailedAfterOpening fails on the second Configure, after Open, so it still needs one Close.
// OpenFailed and NoDevice never opened anything.
INSTANTIATE_TEST_SUITE_P(
    EveryWayOfBinding, StreamReleaseTest,
    testing::Values(TReleaseCase{"Streamed", TDeviceState::Working, {}, true, 1},
                    TReleaseCase{"NeverStreamed", TDeviceState::Working, {}, false, 1},
                    TReleaseCase{"FailedAfterOpening", TDeviceState::Working,
                                 {{TOp::Configure, 0}, {TOp::Configure, 0xE0000001}}, false, 1},
                    TReleaseCase{"OpenFailed", TDeviceState::Working, {{TOp::Open, 170}}, false, 0},
                    TReleaseCase{"NoDevice", TDeviceState::Missing, {}, false, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// The tag's low 16 bits are the port the server listens on, and here they are the port that holder
// already holds.
TEST_F(PortServerCoreTest, CheckListenerRestartsAListenerThatEnded) {
  // Another socket holds the port, so the listener ends at once.
  TSocket holder;
  ASSERT_EQ(holder.Listen(0, 1), ErrorSuccess);
  uint16_t taken = holder.LocalPort();
  Device.AddDevice(0x00A50000u | taken, 1);
  Server = std::make_unique<TWritePortServer>(Loop, Device);
  Server->BindDevice(0x00A50000u | taken, false);
  // For 300 ms, no number of CheckListener calls may take the held port.
  EXPECT_FALSE(RunUntil(
      [&] {
        Server->CheckListener();
        return Server->Socket().ListeningPort() == taken;
      },
      300))
      << "listening while another socket holds the port";

  // Once the holder lets go, repeated CheckListener calls must bring the listener up on that same
  // port, where a client can then connect.
  holder.Close();
  ASSERT_TRUE(RunUntil([&] {
    Server->CheckListener();
    return Server->Socket().ListeningPort() == taken;
  }));
  TChunkClient client(taken);
  EXPECT_TRUE(client.Connected());
}

}  // namespace
