/*
 * Tests the data calls of the client library against a fake port server. The read calls must
 * deliver stamps and packet bytes cut to the caller's capacities; GetData asks for its capacity;
 * PutData reports the count from the server's reply. Read wraps each read call with guard bytes
 * behind both buffers, so a write past a capacity shows up, and Pattern fills buffers with bytes
 * that tell offsets apart. Further cases check refusals made before any request is sent, which
 * zero both lengths, and error replies, of which only NOWRK writes errno.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ApiTestSupport.h"

using namespace zelnor;

namespace {

using TReadCall = int32_t (*)(OVX_HANDLE, int32_t*, void*, int32_t*, void*);

// Room behind each buffer's capacity, filled with a mark that must survive.
constexpr size_t GuardBytes = 16;
// Fills the guard bytes; a call must never overwrite it past the capacity it was given.
constexpr char Unwritten = '\xEE';

// TimeLen and DataLen go in as the capacities and hold whatever the call left in them afterwards.
struct TReadOutcome {
  int32_t Code;
  int32_t TimeLen;
  int32_t DataLen;
  std::string Time;  // the bytes delivered, TimeLen of them when the call succeeded
  std::string Data;
};

// Runs one read call with buffers of the given capacities and checks that
// nothing was written past them.
TReadOutcome Read(TReadCall call, OVX_HANDLE handle, int32_t timeCapacity, int32_t dataCapacity) {
  // A negative capacity still gets a buffer of just the guard bytes, so refusal cases can pass one
  // without a bad size.
  std::string timeBuf(static_cast<size_t>(std::max(timeCapacity, 0)) + GuardBytes, Unwritten);
  std::string dataBuf(static_cast<size_t>(std::max(dataCapacity, 0)) + GuardBytes, Unwritten);
  // The lengths passed by pointer start as the capacities and are overwritten in place.
  TReadOutcome outcome{0, timeCapacity, dataCapacity, {}, {}};
  outcome.Code = call(handle, &outcome.TimeLen, timeBuf.data(), &outcome.DataLen, dataBuf.data());
  // The guards are checked on every outcome, failures included.
  EXPECT_EQ(timeBuf.substr(timeBuf.size() - GuardBytes), std::string(GuardBytes, Unwritten));
  EXPECT_EQ(dataBuf.substr(dataBuf.size() - GuardBytes), std::string(GuardBytes, Unwritten));
  // Only on success are the lengths taken as counts of valid bytes to copy out.
  if (outcome.Code == 0) {
    outcome.Time = timeBuf.substr(0, static_cast<size_t>(outcome.TimeLen));
    outcome.Data = dataBuf.substr(0, static_cast<size_t>(outcome.DataLen));
  }
  return outcome;
}

// Byte i is seed + 3*i, wrapped to a char. For example, Pattern(3, 1) gives 1, 4, 7, so a cut or
// shifted copy fails comparison.
std::string Pattern(size_t length, int seed) {
  std::string bytes(length, '\0');
  for (size_t index = 0; index < length; ++index) bytes[index] = static_cast<char>(seed + 3 * index);
  return bytes;
}

TEST(ReadCalls, DeliverPayloadAndStampsCutToTheCapacities) {
  const std::string packet = Pattern(22, 1);
  const std::string stamp = Pattern(8, 100);
  const std::string threePackets = Pattern(66, 7);
  const std::string threeStamps = Pattern(24, 50);
  // Answers RREQL with one 22-byte packet and one 8-byte stamp, and RREQA with three packets and
  // three stamps and a Size header of 22.
  TFakePortServer server(0, [&](const TFakeRequest& request, TFakeConnection& connection) {
    if (request.Tag == "RREQL") connection.Send(ChunkBytes("RDATA", {{"Time", stamp}}, packet));
    if (request.Tag == "RREQA")
      connection.Send(ChunkBytes("RDATA", {{"Time", threeStamps}, {"Size", Bytes({22, 0, 0, 0})}}, threePackets));
  });
  TTestHandle handle(server, true);

  // A capacity of 256 is more than the packet, so DataLen comes back as the packet's own 22.
  TReadOutcome latest = Read(OVX_GetLatestPacketAndDiscard, handle.Get(), 8, 256);
  EXPECT_EQ(latest.Code, 0);
  EXPECT_EQ(latest.DataLen, 22);
  EXPECT_EQ(latest.TimeLen, 8);
  EXPECT_EQ(latest.Data, packet);
  EXPECT_EQ(latest.Time, stamp);

  // A capacity of 30 cuts the 66 packet bytes to the first 30, partway into the second packet, and
  // the 24 stamp bytes to the first 8.
  TReadOutcome all = Read(OVX_GetAllPackets, handle.Get(), 8, 30);
  EXPECT_EQ(all.Code, 0);
  EXPECT_EQ(all.TimeLen, 8);
  EXPECT_EQ(all.DataLen, 30);
  EXPECT_EQ(all.Time, threeStamps.substr(0, 8));
  EXPECT_EQ(all.Data, threePackets.substr(0, 30));

  // A capacity of 100 holds all 66 data bytes and all 24 stamp bytes, so both come back whole.
  TReadOutcome roomy = Read(OVX_GetAllPackets, handle.Get(), 100, 100);
  EXPECT_EQ(roomy.Time, threeStamps);
  EXPECT_EQ(roomy.Data, threePackets);
}

TEST(ReadCalls, EmptyReplyGivesSuccessWithNothingDelivered) {
  // An RDATA reply with no headers and no payload.
  TFakePortServer server(0, Answer("RREQL", ChunkBytes("RDATA")));
  TTestHandle handle(server, true);
  TReadOutcome outcome = Read(OVX_GetLatestPacketAndDiscard, handle.Get(), 8, 256);
  EXPECT_EQ(outcome.Code, 0);
  // Both lengths drop to 0 although the capacities were 8 and 256.
  EXPECT_EQ(outcome.TimeLen, 0);
  EXPECT_EQ(outcome.DataLen, 0);
}

TEST(ReadCalls, GetDataAsksWithItsCapacityAndIsCutToIt) {
  const std::string packet = Pattern(22, 9);
  TFakePortServer server(0, Answer("RREQ?", ChunkBytes("RDATA", {{"Time", Pattern(8, 0)}}, packet)));
  TTestHandle handle(server, true);
  // Room for only 4 bytes, then the guard; the 22-byte packet must be cut to 4.
  std::string buf(4 + GuardBytes, Unwritten);
  int32_t len = 4;
  EXPECT_EQ(OVX_GetData(handle.Get(), &len, buf.data()), 0);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(buf, packet.substr(0, 4) + std::string(GuardBytes, Unwritten));
  std::vector<TFakeRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The request's Len header carries the capacity, 4.
  EXPECT_EQ(requests[0].Headers, (THeaderEntries{{"Len", Bytes({4, 0, 0, 0})}}));
}

TEST(PutData, SendsTheBytesAndReportsWhatTheServerTook) {
  struct TCase {
    const char* Name;
    THeaderEntries ReplyHeaders;
    int32_t Expected;
  };
  // The count in the WRESP reply may be four or two bytes wide, and a reply without it gives 0.
  const TCase cases[] = {
      {"four-byte count", {{"Bytes", Bytes({0x64, 0, 0, 0})}}, 100},
      {"two-byte count", {{"Bytes", Bytes({0x10, 0x00})}}, 16},
      {"no count", {}, 0},
  };
  for (const TCase& item : cases) {
    TFakePortServer server(0, Answer("WDATA", ChunkBytes("WRESP", item.ReplyHeaders)));
    // A write handle, since PutData is refused on a read handle.
    TTestHandle handle(server, false);
    const std::string packet = Pattern(100, 4);
    int32_t len = 100;
    EXPECT_EQ(OVX_PutData(handle.Get(), &len, packet.data()), 0) << item.Name;
    EXPECT_EQ(len, item.Expected) << item.Name;
    std::vector<TFakeRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u) << item.Name;
    EXPECT_EQ(requests[0].Tag, "WDATA");
    // The bytes travel as the payload with no headers.
    EXPECT_EQ(requests[0].Headers, THeaderEntries{});
    EXPECT_EQ(requests[0].Payload, packet);
  }
}

// Refusals before the request: every length becomes 0 and nothing is sent.
TEST(DataCalls, RefuseWrongDirectionBadLengthsAndMissingBuffersWithoutSending) {
  enum class TCall { GetAll, GetData, PutData };
  struct TCase {
    const char* Name;
    TCall Call;
    bool ReadHandle;
    int32_t TimeLen;  // GetAll only
    int32_t DataLen;
    bool NullBuffer;
    int32_t Code;
  };
  // Each case breaks one rule and keeps the others valid. For GetAll, the null pointer goes in the
  // stamp buffer's place.
  const TCase cases[] = {
      {"read call on write handle", TCall::GetAll, false, 8, 8, false, OVX_ERROR_BAD_TOKEN_TYPE},
      {"get on write handle", TCall::GetData, false, 0, 8, false, OVX_ERROR_BAD_TOKEN_TYPE},
      {"put on read handle", TCall::PutData, true, 0, 8, false, OVX_ERROR_BAD_TOKEN_TYPE},
      {"time length 0", TCall::GetAll, true, 0, 8, false, OVX_ERROR_BAD_LENGTH},
      {"data length -1", TCall::GetAll, true, 8, -1, false, OVX_ERROR_BAD_LENGTH},
      {"get length 0", TCall::GetData, true, 0, 0, false, OVX_ERROR_BAD_LENGTH},
      {"put length -1", TCall::PutData, false, 0, -1, false, OVX_ERROR_BAD_LENGTH},
      {"read into no buffer", TCall::GetAll, true, 8, 8, true, OVX_ERROR_NOACCESS},
      {"get into no buffer", TCall::GetData, true, 0, 8, true, OVX_ERROR_NOACCESS},
      {"put from no buffer", TCall::PutData, false, 0, 8, true, OVX_ERROR_NOACCESS},
  };
  TFakePortServer server;
  // Both handles stay open on one server across all cases, so any request from a refused call
  // would appear in its tag list.
  TTestHandle reader(server, true);
  TTestHandle writer(server, false);
  char buffer[64];
  for (const TCase& item : cases) {
    OVX_HANDLE handle = item.ReadHandle ? reader.Get() : writer.Get();
    void* data = item.NullBuffer ? nullptr : buffer;
    int32_t timeLen = item.TimeLen;
    int32_t dataLen = item.DataLen;
    int32_t code = 0;
    switch (item.Call) {
      case TCall::GetAll: code = OVX_GetAllPackets(handle, &timeLen, data, &dataLen, buffer); break;
      case TCall::GetData: code = OVX_GetData(handle, &dataLen, data); break;
      case TCall::PutData: code = OVX_PutData(handle, &dataLen, data); break;
    }
    EXPECT_EQ(code, item.Code) << item.Name;
    EXPECT_EQ(dataLen, 0) << item.Name;
    EXPECT_EQ(timeLen, 0) << item.Name;
  }
  // Only this marker reaches the server.
  ASSERT_EQ(OVX_Go(reader.Get()), 0);
  // Gives the wait something to arrive; the tag list must then hold this marker alone.
  ASSERT_TRUE(server.WaitForRequests(1, Generous));
  EXPECT_EQ(server.RequestTags(), std::vector<std::string>{"GOGO."});
}

// Replies that end a call with an error: lengths 0; only "NOWRK" sets the
// calling thread's last-error value, to the server's status.
TEST(DataCalls, ServerRefusalsGiveTheirCodesAndNoDataWithStatusOnlyForNotWorking) {
  struct TCase {
    const char* Name;
    std::string Reply;
    int32_t Code;
    int LastError;
  };
  // errno is set to this value before each call, to tell a last-error value the call left
  // untouched from one it wrote.
  constexpr int Untouched = 4242;
  // A two-byte Status is read as well. NOWRK without a Status sets errno to 0, while IOERR leaves
  // errno as it was.
  const TCase cases[] = {
      {"no device", ChunkBytes("NOWRK", {{"Status", Bytes({2, 0, 0, 0})}}), OVX_ERROR_BAD_NET_RESP, 2},
      {"device failed", ChunkBytes("NOWRK", {{"Status", Bytes({0x1F, 0x00})}}), OVX_ERROR_BAD_NET_RESP, 31},
      {"no status", ChunkBytes("NOWRK"), OVX_ERROR_BAD_NET_RESP, 0},
      {"wrong direction", ChunkBytes("IOERR", {{"Type", "No Read"}}), OVX_ERROR_BAD_DEV_TYPE, Untouched},
  };
  for (const TCase& item : cases) {
    // Every request gets the same reply, whichever handle sent it.
    TFakePortServer server(0, [&](const TFakeRequest&, TFakeConnection& connection) { connection.Send(item.Reply); });
    TTestHandle reader(server, true);
    TTestHandle writer(server, false);
    errno = Untouched;
    TReadOutcome outcome = Read(OVX_GetLatestPacketAndDiscard, reader.Get(), 8, 8);
    // errno is read at once, before later gtest calls can change it.
    int lastError = errno;
    EXPECT_EQ(outcome.Code, item.Code) << item.Name;
    EXPECT_EQ(lastError, item.LastError) << item.Name;
    EXPECT_EQ(outcome.TimeLen, 0) << item.Name;
    EXPECT_EQ(outcome.DataLen, 0) << item.Name;

    int32_t len = 3;
    errno = Untouched;
    EXPECT_EQ(OVX_PutData(writer.Get(), &len, "abc"), item.Code) << item.Name;
    EXPECT_EQ(errno, item.LastError) << item.Name;
    EXPECT_EQ(len, 0) << item.Name;
  }
}

}  // namespace
