// Every request of the catalogue through real TCP connections, on working and
// not working, input and output ports.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PortServerFixture.h"
#include "chunks/HeaderInts.h"
#include "server/ports/PortLimits.h"
#include "server/ports/RequestValues.h"

using namespace zelnor;

namespace {

using TOp = TScriptedDevice::TOp;

// One request and what a port in some state answers.
struct TAnswerCase {
  // Used as the suffix of each instantiated test's name.
  const char* Name;
  TPortKind Kind;
  // Whether the scripted device works or is missing when the port is made.
  TDeviceState State;
  // Tag of the request, sent with no headers; only "WDATA" also carries a payload.
  std::string Request;
  std::string Tag;              // empty: no reply
  THeaderEntries Headers = {};  // of the reply, in order
  std::string Payload = {};
};

// Status values the catalogue expects: 2 from every port made without a device, 0 from working
// ones.
const std::string Status2 = Int32Value(2);
const std::string Status0 = Int32Value(0);

// The counters answer of a port that has seen only the asking connection and
// its request, in the order and widths of the wire.
THeaderEntries FreshCounts(const std::string& status, int32_t working) {
  // Counters are encoded as 64-bit values while Status, Working, Queued and ClockHz are Int32
  // values; Accepted and Requests are one each because the asking connection and its counters
  // request are the only ones seen, and ClockHz stays 0 even on a working port since no frequency
  // was asked.
  const std::string zero = EncodeUInt64(0);
  const std::string one = EncodeUInt64(1);
  return {{"Status", status},         {"Working", Int32Value(working)}, {"Queued", Int32Value(0)},
          {"ClockHz", Int32Value(0)},
          {"Packets", zero},          {"QueueFullDrops", zero},         {"TooLongDrops", zero},
          {"DeviceBytes", zero},      {"DeviceFailures", zero},         {"Accepted", one},
          {"CutOff", zero},           {"Requests", one},                {"DeviceReconnects", zero},
          {"NotAllowed", zero}};
}

// Parameterized over AnswerCases: each case makes a fresh port and connection.
class RequestAnswerTest : public PortServerFixture, public testing::WithParamInterface<TAnswerCase> {};

TEST_P(RequestAnswerTest, AnswersAsTheCatalogueSays) {
  const TAnswerCase& each = GetParam();
  MakePort(each.Kind, each.State);
  ServeRequests();
  auto client = Connect();

  // An empty tag means the case expects no reply at all to the request.
  if (each.Tag.empty()) {
    EXPECT_EQ(RepliesTo(*client, each.Request), 0u);
    return;
  }
  // Only writes carry a payload; its three bytes are why the "Write" case expects Bytes of 3.
  auto reply = Exchange(*client, each.Request, {}, each.Request == "WDATA" ? "xyz" : "");
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->Tag(), each.Tag);
  EXPECT_EQ(reply->Headers(), each.Headers);
  EXPECT_EQ(reply->Payload(), each.Payload);
  // Answers nest no further chunks.
  EXPECT_TRUE(reply->Chunks().empty());
}

// The not-working cases show that the device state is checked before the port kind: a read on an
// output port without a device is answered NOWRK, not IOERR, as is a write on an input port
// without one. Requests are matched on their exact tag, so a listed tag in lower case or a reply
// tag sent as a request is answered like an unknown tag, with nothing.
const TAnswerCase AnswerCases[] = {
    // Reads.
    {"ReadLatestNotWorking", TPortKind::Input, TDeviceState::Missing, "RREQL", "NOWRK", {{"Status", Status2}}},
    {"ReadAllNotWorking", TPortKind::Input, TDeviceState::Missing, "RREQA", "NOWRK", {{"Status", Status2}}},
    {"ReadOldestNotWorking", TPortKind::Output, TDeviceState::Missing, "RREQ?", "NOWRK", {{"Status", Status2}}},
    {"ReadLatestOnOutput", TPortKind::Output, TDeviceState::Working, "RREQL", "IOERR", {{"Type", "No Read"}}},
    {"ReadAllOnOutput", TPortKind::Output, TDeviceState::Working, "RREQA", "IOERR", {{"Type", "No Read"}}},
    {"ReadOldestOnOutput", TPortKind::Output, TDeviceState::Working, "RREQ?", "IOERR", {{"Type", "No Read"}}},
    {"ReadLatestEmpty", TPortKind::Input, TDeviceState::Working, "RREQL", "RDATA"},
    {"ReadAllEmpty", TPortKind::Input, TDeviceState::Working, "RREQA", "RDATA"},
    {"ReadOldestEmpty", TPortKind::Input, TDeviceState::Working, "RREQ?", "RDATA"},
    // Writes.
    {"WriteNotWorking", TPortKind::Output, TDeviceState::Missing, "WDATA", "NOWRK", {{"Status", Status2}}},
    {"WriteNotWorkingInput", TPortKind::Input, TDeviceState::Missing, "WDATA", "NOWRK", {{"Status", Status2}}},
    {"WriteOnInput", TPortKind::Input, TDeviceState::Working, "WDATA", "IOERR", {{"Type", "No Write"}}},
    {"Write", TPortKind::Output, TDeviceState::Working, "WDATA", "WRESP", {{"Bytes", Int32Value(3)}}},
    // Status.
    {"AskWorkingInput", TPortKind::Input, TDeviceState::Working, "OKOK?", "OKOK.", {{"Status", Status0}}},
    {"AskWorkingOutput", TPortKind::Output, TDeviceState::Working, "OKOK?", "OKOK.", {{"Status", Status0}}},
    {"AskNotWorking", TPortKind::Output, TDeviceState::Missing, "OKOK?", "NOWRK", {{"Status", Status2}}},
    // Counters, on every port.
    {"CountsWithoutDevice", TPortKind::Input, TDeviceState::Missing, "RSTAT", "STATS", FreshCounts(Status2, 0)},
    {"CountsOfWorkingOutput", TPortKind::Output, TDeviceState::Working, "RSTAT", "STATS", FreshCounts(Status0, 1)},
    // No reply, whatever the state.
    {"RetryBeforeAnyData", TPortKind::Input, TDeviceState::Working, "RETRY", ""},
    {"RetryNotWorking", TPortKind::Input, TDeviceState::Missing, "RETRY", ""},
    {"Clear", TPortKind::Input, TDeviceState::Working, "CLEAR", ""},
    {"ClearNotWorking", TPortKind::Input, TDeviceState::Missing, "CLEAR", ""},
    {"GoClear", TPortKind::Output, TDeviceState::Working, "GOCLR", ""},
    {"GoClearNotWorking", TPortKind::Output, TDeviceState::Missing, "GOCLR", ""},
    {"Go", TPortKind::Output, TDeviceState::Working, "GOGO.", ""},
    {"GoNotWorking", TPortKind::Input, TDeviceState::Missing, "GOGO.", ""},
    {"Frequency", TPortKind::Input, TDeviceState::Working, "WFREQ", ""},
    {"FrequencyNotWorking", TPortKind::Input, TDeviceState::Missing, "WFREQ", ""},
    {"Bits", TPortKind::Output, TDeviceState::Working, "WBITS", ""},
    {"BlockSize", TPortKind::Input, TDeviceState::Missing, "WBKSZ", ""},
    {"Lines", TPortKind::Output, TDeviceState::Missing, "WDIO1", ""},
    {"UnknownTag", TPortKind::Input, TDeviceState::Working, "HELLO", ""},
    {"ListedTagInOtherCase", TPortKind::Input, TDeviceState::Working, "okok?", ""},
    {"ReplyTagAsRequest", TPortKind::Input, TDeviceState::Working, "RDATA", ""},
};

// Names each instance after its case's Name.
INSTANTIATE_TEST_SUITE_P(Catalogue, RequestAnswerTest, testing::ValuesIn(AnswerCases),
                         [](const auto& info) { return std::string(info.param.Name); });

using PortRequestsTest = PortServerFixture;

TEST_F(PortRequestsTest, ReadLatestReturnsOnlyTheNewestPacketWithItsStamp) {
  MakePort(TPortKind::Input);
  ServeRequests();
  Server->FIFO().Push(Packet("old", 45000.25));
  Server->FIFO().Push(Packet("mid", 45000.5));
  // Storage longer than the packet: only its own bytes go out.
  Server->FIFO().Push(Packet("newest", 45000.75, 512));
  auto client = Connect();

  auto latest = Exchange(*client, "RREQL");
  EXPECT_EQ(latest->Tag(), "RDATA");
  EXPECT_EQ(latest->Headers(), (THeaderEntries{{"Time", EncodeTime(45000.75)}}));
  EXPECT_EQ(latest->Payload(), "newest");
  // A latest read takes the newest packet and empties the queue, so the two older packets are gone
  // too.
  EXPECT_EQ(Server->FIFO().Count(), 0);

  auto oldest = Exchange(*client, "RREQ?");
  // An empty queue is answered with an RDATA that has neither a Time header nor a payload.
  EXPECT_TRUE(oldest->Headers().empty());
  EXPECT_TRUE(oldest->Payload().empty());
}

TEST_F(PortRequestsTest, ReadAllCutsAndPadsEveryPacketToThePacketLength) {
  MakePort(TPortKind::Input);
  ServeRequests();
  std::string long23(23, 'L');
  Server->FIFO().Push(Packet(long23, 1.5));
  Server->FIFO().Push(Packet("0123456789", 2.5));
  auto client = Connect();

  auto all = Exchange(*client, "RREQA");
  EXPECT_EQ(all->Tag(), "RDATA");
  // The default packet length of 176 bits is 22 bytes: the 23-byte packet loses its last byte, the
  // 10-byte one gets 12 zero bytes, and the Time header holds both stamps one after the other in
  // queue order.
  EXPECT_EQ(all->Headers(),
            (THeaderEntries{{"Time", EncodeTime(1.5) + EncodeTime(2.5)}, {"Size", Int32Value(22)}}));
  EXPECT_EQ(all->Payload(), std::string(22, 'L') + "0123456789" + std::string(12, '\0'));
  EXPECT_EQ(Server->FIFO().Count(), 0);
}

// Packets this long that two fit in one reply and a third does not; each
// reply then carries the newest two still queued.
TEST_F(PortRequestsTest, ReadAllCarriesTheNewestPacketsThatFitAndLeavesTheRestQueued) {
  constexpr int32_t PacketBytesEach = MaxChunkBodyLength / 3;
  // Fails to compile unless exactly two such packets fit in one answer.
  static_assert(ReadAllPacketsThatFit(PacketBytesEach) == 2);
  MakePort(TPortKind::Input);
  ServeRequests();
  for (int id = 1; id <= 5; ++id) Server->FIFO().Push(Packet(std::string(1, static_cast<char>('0' + id)), id));
  auto client = Connect();
  // Sets the packet length to PacketBytesEach bytes; the bits request gets no answer.
  EXPECT_EQ(RepliesTo(*client, "WBITS", {{"Bits", Int32Value(8 * PacketBytesEach)}}), 0u);

  // Five packets, two fit per reply: the newest two go first, {4, 5}, then {2, 3}, then the lone
  // oldest; within a reply packets stay oldest first.
  const std::vector<std::vector<int>> replies = {{4, 5}, {2, 3}, {1}};
  for (const std::vector<int>& ids : replies) {
    auto all = Exchange(*client, "RREQA");
    ASSERT_NE(all, nullptr);
    std::string times;
    std::string payload;
    for (int id : ids) {
      times += EncodeTime(id);
      // Each one-byte packet is padded with zeros up to PacketBytesEach.
      payload += std::string(1, static_cast<char>('0' + id)) + std::string(PacketBytesEach - 1, '\0');
    }
    EXPECT_EQ(all->Headers(), (THeaderEntries{{"Time", times}, {"Size", Int32Value(PacketBytesEach)}}));
    // Compared with == so a mismatch prints only the ids, not two long payloads.
    EXPECT_TRUE(all->Payload() == payload) << "packets " << testing::PrintToString(ids);
  }
  EXPECT_EQ(Server->FIFO().Count(), 0);
}

TEST_F(PortRequestsTest, ReadAllWithZeroBitsStillStampsEveryPacket) {
  MakePort(TPortKind::Input);
  ServeRequests();
  Server->FIFO().Push(Packet("a", 1.0));
  Server->FIFO().Push(Packet("b", 2.0));
  auto client = Connect();

  // An empty Bits value sets the packet length to 0 bits.
  EXPECT_EQ(RepliesTo(*client, "WBITS", {{"Bits", ""}}), 0u);
  ASSERT_EQ(Server->PacketBits(), 0);
  auto all = Exchange(*client, "RREQA");
  // With zero bytes per packet the payload is empty, yet each packet still adds its stamp.
  EXPECT_EQ(all->Headers(), (THeaderEntries{{"Time", EncodeTime(1.0) + EncodeTime(2.0)}, {"Size", Int32Value(0)}}));
  EXPECT_TRUE(all->Payload().empty());
}

TEST_F(PortRequestsTest, ReadOldestTakesOnePacketAndIgnoresTheClientsLength) {
  MakePort(TPortKind::Input);
  ServeRequests();
  Server->FIFO().Push(Packet("first", 1.0));
  Server->FIFO().Push(Packet("second", 2.0));
  auto client = Connect();

  // The Len header of 2 is ignored: the whole five-byte oldest packet comes back, and the answer
  // has no headers, not even Time.
  auto oldest = Exchange(*client, "RREQ?", {{"Len", Int32Value(2)}});
  EXPECT_TRUE(oldest->Headers().empty());
  EXPECT_EQ(oldest->Payload(), "first");
  EXPECT_EQ(Server->FIFO().Count(), 1);
}

// Each of Clients connections makes a request of its own on an input port,
// then asks for it again: every one gets its own reply back, whatever the
// others were sent since.
TEST_F(PortRequestsTest, RetryResendsTheConnectionsOwnLastReply) {
  MakePort(TPortKind::Input);
  ServeRequests();
  constexpr int Clients = 3;
  std::vector<std::unique_ptr<TChunkClient>> clients;
  std::vector<std::string> sent;
  for (int number = 0; number < Clients; ++number) {
    // Each connection has its own packet queued before it reads, with stamps 1, 2 and 3.
    Server->FIFO().Push(Packet("packet " + std::to_string(number), 1.0 + number));
    clients.push_back(Connect());
    // Even-numbered connections read the latest packet and odd ones ask the status, so the kept
    // replies differ in tag and size.
    EXPECT_TRUE(clients.back()->Send(number % 2 == 0 ? "RREQL" : "OKOK?"));
    ASSERT_TRUE(RunUntil([&] { return clients.back()->RepliesWaiting() == 1; }));
    // Keeps the raw reply bytes to compare the retry against byte for byte.
    sent.push_back(clients.back()->TakeReplyBytes());
  }
  for (int number = 0; number < Clients; ++number) {
    EXPECT_TRUE(clients[number]->Send("RETRY"));
    ASSERT_TRUE(RunUntil([&] { return clients[number]->RepliesWaiting() == 1; }));
    EXPECT_EQ(clients[number]->TakeReplyBytes(), sent[number]) << "client " << number;
  }
}

// A write whose answer was lost is answered again; a connection that was
// answered nothing yet gets nothing.
TEST_F(PortRequestsTest, RetryAnswersAResentWriteAndNothingBeforeTheFirstReply) {
  MakePort(TPortKind::Output);
  ServeRequests();
  auto client = Connect();
  EXPECT_EQ(RepliesTo(*client, "RETRY"), 0u);
  // The probe's answer is the last reply now; the write's replaces it.
  auto written = Exchange(*client, "WDATA", {}, "abc");
  ASSERT_NE(written, nullptr);
  auto again = Exchange(*client, "RETRY");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Tag(), "WRESP");
  EXPECT_EQ(again->Headers(), written->Headers());
  EXPECT_EQ(Server->FIFO().Count(), 1) << "a resend writes nothing again";
}

// Two connections each read a packet of more than half the kept bound: the
// second's reply releases the first's, whose "RETRY" then gets nothing,
// while the second's still gets its own.
TEST_F(PortRequestsTest, KeptRepliesStayWithinTheirBound) {
  MakePort(TPortKind::Input);
  ServeRequests();
  // One byte more than half the bound, so two such kept replies together exceed MaxKeptReplyBytes.
  const size_t packetBytes = MaxKeptReplyBytes / 2 + 1;
  auto first = Connect();
  auto second = Connect();
  for (auto* client : {first.get(), second.get()}) {
    Server->FIFO().Push(Packet(std::string(packetBytes, 'x'), 1.0));
    auto reply = Exchange(*client, "RREQ?");
    ASSERT_NE(reply, nullptr);
    ASSERT_EQ(reply->Payload().size(), packetBytes);
  }
  // The first connection's kept reply was released to make room, so its RETRY gets nothing.
  EXPECT_EQ(RepliesTo(*first, "RETRY"), 0u);
  auto again = Exchange(*second, "RETRY");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Payload().size(), packetBytes);
}

TEST_F(PortRequestsTest, WriteQueuesACopyOfThePayloadAndNothingWhenEmpty) {
  MakePort(TPortKind::Output);
  ServeRequests();
  auto client = Connect();

  auto empty = Exchange(*client, "WDATA");
  // An empty write is still answered, with Bytes 0, and queues nothing.
  EXPECT_EQ(empty->Headers(), (THeaderEntries{{"Bytes", Int32Value(0)}}));
  EXPECT_EQ(Server->FIFO().Count(), 0);

  auto written = Exchange(*client, "WDATA", {}, std::string("\x05\x80", 2));
  EXPECT_EQ(written->Tag(), "WRESP");
  EXPECT_EQ(written->Headers(), (THeaderEntries{{"Bytes", Int32Value(2)}}));
  TPacketPtr queued = Server->FIFO().Pop(0);
  ASSERT_NE(queued, nullptr);
  // The queued packet's Len and its whole storage hold just the two written bytes, the 0x80 byte
  // included.
  EXPECT_EQ(queued->Len, 2);
  EXPECT_EQ(std::string(queued->Data.begin(), queued->Data.end()), std::string("\x05\x80", 2));
}

TEST_F(PortRequestsTest, BlockSizeIsRoundedAndBoundedOnAnyPort) {
  struct TCase {
    std::string Value;
    int32_t Expected;
  };
  // Values round up to a multiple of 512 with 512 as the least: an empty or one-byte value, 0 and
  // -1 give 512, 513 gives 1024 and (3 << 20) + 1 gives (3 << 20) + 512; anything over
  // MaxBlockSize gives MaxBlockSize, including 0x7FFFFE01, whose round-up to 0x80000000 would pass
  // the largest int32.
  const TCase cases[] = {
      {"", 512},
      {Int32Value(0), 512},
      {std::string("\x01", 1), 512},
      {Int32Value(511), 512},
      {Int32Value(512), 512},
      {Int32Value(513), 1024},
      {Int32Value(1024), 1024},
      {Int32Value(-1), 512},
      {Int32Value(3 << 20), 3 << 20},
      {Int32Value((3 << 20) + 1), (3 << 20) + 512},
      {Int32Value(MaxBlockSize + 1), MaxBlockSize},
      {Int32Value(0x7FFFFFFF), MaxBlockSize},
      {Int32Value(0x7FFFFE01), MaxBlockSize},
  };
  // A port without a device still takes block sizes, so the request is not tied to a working
  // device.
  MakePort(TPortKind::Input, TDeviceState::Missing);
  ServeRequests();
  auto client = Connect();
  for (const TCase& each : cases) {
    EXPECT_EQ(RepliesTo(*client, "WBKSZ", {{"Bytes", each.Value}}), 0u);
    // The message prints only the value's length, as the value is raw bytes.
    EXPECT_EQ(Server->BlockSize(), each.Expected) << "Bytes of " << each.Value.size() << " bytes";
  }
}

TEST_F(PortRequestsTest, PacketBitsTakeAnyNonNegativeLength) {
  MakePort(TPortKind::Output);
  ServeRequests();
  auto client = Connect();
  struct TCase {
    int32_t Value;
    int32_t Expected;
  };
  // Negative lengths become 0; all others stay as sent, even 0x7FFFFFFF and lengths far above a
  // packet's default.
  for (TCase each : {TCase{8, 8}, TCase{-5, 0}, TCase{160 * 1024 * 8 + 1, 160 * 1024 * 8 + 1},
                     TCase{0x7FFFFFFF, 0x7FFFFFFF}, TCase{176, 176}}) {
    RepliesTo(*client, "WBITS", {{"Bits", Int32Value(each.Value)}});
    EXPECT_EQ(Server->PacketBits(), each.Expected) << each.Value;
  }
}

TEST_F(PortRequestsTest, PacketBitsStayWhileNotWorking) {
  MakePort(TPortKind::Output, TDeviceState::Missing);
  ServeRequests();
  auto client = Connect();
  RepliesTo(*client, "WBITS", {{"Bits", Int32Value(8)}});
  // 176 is the length a new port starts with, left unchanged by a request while the device is
  // missing.
  EXPECT_EQ(Server->PacketBits(), 176);
}

TEST_F(PortRequestsTest, FrequencySetsTheClockAndAFailureEndsService) {
  MakePort(TPortKind::Input);
  ServeRequests();
  auto client = Connect();

  // These three bytes, read lowest byte first, make 1000000; the checks below expect that rate on
  // the read clock.
  RepliesTo(*client, "WFREQ", {{"Hz", std::string("\x40\x42\x0F", 3)}});
  auto clocks = Device.Calls(TOp::SetClocks);
  // One SetClocks call precedes the request, so index 1 is the request's, and its write clock is
  // left at 0.
  ASSERT_EQ(clocks.size(), 2u);
  EXPECT_EQ(clocks[1].ReadClockHz, 1000000.0);
  EXPECT_EQ(clocks[1].WriteClockHz, 0.0);
  EXPECT_EQ(Server->ClockHz(), 1000000);

  // The next SetClocks call fails with 1784, which takes the port out of service; reads then
  // answer NOWRK with that status.
  Device.QueueStatus(TOp::SetClocks, 1784);
  RepliesTo(*client, "WFREQ");
  EXPECT_EQ(Device.Calls(TOp::SetClocks).back().ReadClockHz, 0.0) << "a missing Hz reads as 0";
  auto refused = Exchange(*client, "RREQL");
  EXPECT_EQ(refused->Tag(), "NOWRK");
  EXPECT_EQ(refused->Headers(), (THeaderEntries{{"Status", Int32Value(1784)}}));

  RepliesTo(*client, "WFREQ", {{"Hz", Int32Value(5)}});
  EXPECT_EQ(Device.CallCount(TOp::SetClocks), 3u) << "ignored while not working";
}

TEST_F(PortRequestsTest, ANegativeFrequencyNeverReachesTheDevice) {
  MakePort(TPortKind::Input);
  ServeRequests();
  auto client = Connect();
  RepliesTo(*client, "WFREQ", {{"Hz", Int32Value(1000)}});
  // Negative rates, INT32_MIN among them, are refused before any device call: the count stays at 2
  // and ClockHz at 1000.
  for (int32_t hz : {-1, -40000000, INT32_MIN}) RepliesTo(*client, "WFREQ", {{"Hz", Int32Value(hz)}});
  EXPECT_EQ(Device.CallCount(TOp::SetClocks), 2u);
  EXPECT_EQ(Server->ClockHz(), 1000);
  // The refusals do not take the port out of service.
  EXPECT_EQ(Exchange(*client, "OKOK?")->Tag(), "OKOK.");
}

TEST_F(PortRequestsTest, LinesAreWrittenInOrderWhileTheDeviceWorks) {
  MakePort(TPortKind::Output);
  ServeRequests();
  auto client = Connect();

  RepliesTo(*client, "WDIO1",
            {{std::string("\x05", 1), std::string("\x02", 1)},
             {std::string("\x05\x06", 2), std::string("\x01", 1)},
             {std::string("\x20", 1), std::string("\x01", 1)},
             {std::string("\x07", 1), ""},
             {std::string("\x03", 1), std::string("\x00", 1)},
             {std::string("\x1F", 1), std::string("\xFF", 1)}});

  auto writes = Device.Calls(TOp::Write1);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].Number, 5u);
  EXPECT_TRUE(writes[0].Flag);
  EXPECT_EQ(writes[1].Number, 3u);
  EXPECT_FALSE(writes[1].Flag);
  EXPECT_EQ(writes[2].Number, 31u);
  EXPECT_TRUE(writes[2].Flag);
  // Every write goes to the output device's index.
  for (const auto& write : writes) EXPECT_EQ(write.DeviceIndex, OutputIndex);
}

// A port without a device keeps the lines for the device it may find later
// and writes none to a device index it does not have.
TEST_F(PortRequestsTest, LinesReachNoDeviceWhileThereIsNone) {
  MakePort(TPortKind::Output, TDeviceState::Missing);
  ServeRequests();
  auto client = Connect();
  RepliesTo(*client, "WDIO1", {{std::string("\x05", 1), std::string("\x01", 1)}});
  EXPECT_EQ(Device.CallCount(TOp::Write1), 0u);
}

TEST_F(PortRequestsTest, ClearsTheDeviceOnlyWhileWorking) {
  MakePort(TPortKind::Input);
  ServeRequests();
  Server->FIFO().Push(Packet("x", 1.0));
  auto client = Connect();

  RepliesTo(*client, "CLEAR");
  // While working, CLEAR clears the device and empties the port's own queue.
  EXPECT_EQ(Device.CallCount(TOp::ClearFIFO), 1u);
  EXPECT_EQ(Server->FIFO().Count(), 0);
  EXPECT_FALSE(Server->Running()) << "a clear does not start the stream";

  // A failing clock setting takes the port out of service before the next clear and go-clear.
  Device.QueueStatus(TOp::SetClocks, 5);
  RepliesTo(*client, "WFREQ", {{"Hz", Int32Value(1)}});
  RepliesTo(*client, "CLEAR");
  RepliesTo(*client, "GOCLR");
  // Still one clear: neither request reached the device, and GOCLR started no stream.
  EXPECT_EQ(Device.CallCount(TOp::ClearFIFO), 1u);
  EXPECT_FALSE(Server->Running());
}

TEST_F(PortRequestsTest, GoClearClearsThenStreams) {
  MakePort(TPortKind::Input);
  ServeRequests();
  auto client = Connect();

  RepliesTo(*client, "GOCLR");
  EXPECT_EQ(Device.CallCount(TOp::ClearFIFO), 1u);
  // Waits, up to Generous, for the first frame request.
  EXPECT_TRUE(Device.WaitForCalls(TOp::Frame, 1, Generous)) << "the stream runs";
}

TEST_F(PortRequestsTest, StreamStartsOnceAndNeverAgainAfterADeviceError) {
  MakePort(TPortKind::Input);
  ServeRequests();
  auto client = Connect();
  // One frame with samples G01 that ends with status 1167.
  Device.QueueInput("G01", 1167);

  // The stream fails at its first block, so the port's state changes under
  // the requests; no probe can be relied on here.
  ASSERT_TRUE(client->Send("GOGO."));
  ASSERT_TRUE(client->Send("GOGO."));
  ASSERT_TRUE(RunUntil([&] { return Device.CallCount(TOp::Close) == 1 && !Server->Running(); }));
  size_t frames = Device.CallCount(TOp::Frame);
  // Two GOGO. requests started one stream, which read one frame before failing.
  EXPECT_EQ(frames, 1u);

  RepliesTo(*client, "GOGO.");
  auto answer = Exchange(*client, "OKOK?");
  EXPECT_EQ(answer->Tag(), "NOWRK");
  EXPECT_EQ(answer->Headers(), (THeaderEntries{{"Status", Int32Value(1167)}}));
  // The later GOGO. started nothing: no new frame and no second close.
  EXPECT_EQ(Device.CallCount(TOp::Frame), frames);
  EXPECT_EQ(Device.CallCount(TOp::Close), 1u);
}

TEST_F(PortRequestsTest, GoOnAPortNotWorkingStartsNothing) {
  MakePort(TPortKind::Input, TDeviceState::Missing);
  ServeRequests();
  auto client = Connect();

  RepliesTo(*client, "GOGO.");
  EXPECT_FALSE(Server->Running());
  EXPECT_EQ(Device.CallCount(TOp::Frame), 0u);
}

TEST_F(PortRequestsTest, AChunkThatDoesNotParseIsDroppedAndTheNextIsServed) {
  MakePort(TPortKind::Input);
  ServeRequests();
  auto client = Connect();

  // Tag word of "OKOK?" with the headers flag, a body of 4 bytes that
  // cannot hold a header block.
  std::string okok = TChunkClient::Request("OKOK?")->SaveToString();
  std::string broken = okok.substr(0, 4);
  broken[0] = static_cast<char>(broken[0] | 1);
  broken += Int32Value(4) + "\xFF\xFF\xFF\xFF";
  ASSERT_TRUE(client->SendRaw(broken));

  auto answer = Exchange(*client, "OKOK?");
  EXPECT_EQ(answer->Tag(), "OKOK.");
  // The broken chunk got no answer; only the OKOK? was answered.
  EXPECT_EQ(client->RepliesWaiting(), 0u);
}

}  // namespace
