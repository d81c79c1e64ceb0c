#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "client/api/LiveHandles.h"
#include "client/common/HandleTable.h"
#include "client/api/VClientSock.h"

using namespace zelnor;

namespace {

constexpr int Untouched = 4242;

// Every call that takes a handle; the data calls get capacities of 8 in
// timeLen and dataLen.
struct TAnyCall {
  const char* Name;
  std::function<int32_t(OVX_HANDLE, int32_t& timeLen, int32_t& dataLen)> Call;
  bool SetsTimeLen;
  bool SetsDataLen;
};

const std::vector<TAnyCall>& EveryCall() {
  static char buffer[8];
  static const std::vector<TAnyCall> calls = {
      {"SetFreq", [](OVX_HANDLE h, int32_t&, int32_t&) { return OVX_SetFreq(h, 1000); }, false, false},
      {"SetBlockSize", [](OVX_HANDLE h, int32_t&, int32_t&) { return OVX_SetBlockSize(h, 512); }, false, false},
      {"Go", [](OVX_HANDLE h, int32_t&, int32_t&) { return OVX_Go(h); }, false, false},
      {"SetTimeout", [](OVX_HANDLE h, int32_t&, int32_t&) { return OVX_SetTimeout(h, 100); }, false, false},
      {"GetData", [](OVX_HANDLE h, int32_t&, int32_t& len) { return OVX_GetData(h, &len, buffer); }, false, true},
      {"PutData", [](OVX_HANDLE h, int32_t&, int32_t& len) { return OVX_PutData(h, &len, buffer); }, false, true},
      {"GoClear", [](OVX_HANDLE h, int32_t&, int32_t&) { return OVX_GoClear(h); }, false, false},
      {"Clear", [](OVX_HANDLE h, int32_t&, int32_t&) { return OVX_Clear(h); }, false, false},
      {"SetMDIO1", [](OVX_HANDLE h, int32_t&, int32_t&) { return OVX_SetMDIO1(h, 3, 1); }, false, false},
      {"SetAZero", [](OVX_HANDLE h, int32_t&, int32_t&) { return OVX_SetAZero(h, 1); }, false, false},
      {"SetPacketBits", [](OVX_HANDLE h, int32_t&, int32_t&) { return OVX_SetPacketBits(h, 176); }, false, false},
      {"GetAllPackets",
       [](OVX_HANDLE h, int32_t& t, int32_t& d) { return OVX_GetAllPackets(h, &t, buffer, &d, buffer); }, true, true},
      {"GetLatestPacketAndDiscard",
       [](OVX_HANDLE h, int32_t& t, int32_t& d) { return OVX_GetLatestPacketAndDiscard(h, &t, buffer, &d, buffer); },
       true, true},
      {"Close", [](OVX_HANDLE h, int32_t&, int32_t&) { return OVX_Close(h); }, false, false},
  };
  return calls;
}

// Every call refuses the value with 20 and 0 lengths, leaving the last-error
// value alone.
void ExpectRefusedEverywhere(OVX_HANDLE value, const char* what) {
  for (const TAnyCall& call : EveryCall()) {
    int32_t timeLen = 8;
    int32_t dataLen = 8;
    errno = Untouched;
    EXPECT_EQ(call.Call(value, timeLen, dataLen), OVX_ERROR_BAD_UNIT) << what << ": " << call.Name;
    EXPECT_EQ(errno, Untouched) << what << ": " << call.Name;
    EXPECT_EQ(timeLen, call.SetsTimeLen ? 0 : 8) << what << ": " << call.Name;
    EXPECT_EQ(dataLen, call.SetsDataLen ? 0 : 8) << what << ": " << call.Name;
  }
}

TEST(HandleCheck, RefusesNullHandles) {
  ExpectRefusedEverywhere(nullptr, "null");
}

// Under the address sanitizer this also shows that the dead value's memory
// is not read.
TEST(HandleCheck, RefusesClosedHandles) {
  TFakePortServer server;
  TTestHandle handle(server, true);
  OVX_HANDLE closed = handle.Release();
  ASSERT_EQ(OVX_Close(closed), 0);
  ExpectRefusedEverywhere(closed, "closed");
}

// The address of a handle object that OVX_Connect never gave out.
TEST(HandleCheck, RefusesValuesItNeverGaveOut) {
  TVClientSock neverConnected(true);
  ExpectRefusedEverywhere(reinterpret_cast<OVX_HANDLE>(&neverConnected), "made up");
}

// A closed handle's slot serves a handle opened after it, Reuses times in
// turn, each on another port: the closed value is refused all the while and
// the live one reads its own port. Freed slots are taken over oldest first,
// so handles are opened, and kept open, until one gets the closed slot.
TEST(HandleCheck, AClosedValueStaysDeadWhenItsSlotServesANewHandle) {
  struct TCase {
    int Reuses;
  };
  const TCase cases[] = {{1}, {3}};
  for (const TCase& item : cases) {
    TFakePortServer first(0, Answer("RREQL", ChunkBytes("RDATA", {{"Time", std::string(8, '\x01')}}, "first")));
    TFakePortServer other(0, Answer("RREQL", ChunkBytes("RDATA", {{"Time", std::string(8, '\x02')}}, "other")));
    TTestHandle closing(first, true);
    OVX_HANDLE closed = closing.Release();
    ASSERT_EQ(OVX_Close(closed), 0);
    for (int reuse = 0; reuse < item.Reuses; ++reuse) {
      std::vector<std::unique_ptr<TTestHandle>> opened;
      while (opened.empty() || HandleSlot(opened.back()->Get()) != HandleSlot(closed)) {
        ASSERT_LT(opened.size(), size_t{MaxLiveHandles}) << "the closed slot never came back";
        opened.push_back(std::make_unique<TTestHandle>(other, true));
      }
      OVX_HANDLE live = opened.back()->Get();
      ASSERT_NE(live, closed) << item.Reuses << " reuses, reuse " << reuse;
      ExpectRefusedEverywhere(closed, "closed, slot reused");
      char time[8];
      char data[8];
      int32_t timeLen = 8;
      int32_t dataLen = 8;
      ASSERT_EQ(OVX_GetLatestPacketAndDiscard(live, &timeLen, time, &dataLen, data), 0);
      EXPECT_EQ(std::string(data, static_cast<size_t>(dataLen)), "other");
    }
  }
}

// Success paths leave the calling thread's last-error value alone.
TEST(HandleCheck, CallsOnLiveHandlesLeaveTheLastErrorValueAlone) {
  TFakePortServer server(0, [](const TFakeRequest& request, TFakeConnection& connection) {
    if (request.Tag == "WDATA") connection.Send(ChunkBytes("WRESP", {{"Bytes", Bytes({8, 0, 0, 0})}}));
    if (request.Tag.starts_with("RREQ")) connection.Send(ChunkBytes("RDATA"));
  });
  for (bool readPort : {true, false}) {
    for (const TAnyCall& call : EveryCall()) {
      bool wrongDirection = call.SetsDataLen && (call.Name == std::string("PutData")) == readPort;
      if (wrongDirection) continue;
      TTestHandle handle(server, readPort);
      int32_t timeLen = 8;
      int32_t dataLen = 8;
      errno = Untouched;
      OVX_HANDLE value = call.Name == std::string("Close") ? handle.Release() : handle.Get();
      EXPECT_EQ(call.Call(value, timeLen, dataLen), 0) << call.Name;
      EXPECT_EQ(errno, Untouched) << call.Name;
    }
  }
}

TEST(HandleCheck, SecondCloseOfOneHandleIsRefused) {
  TFakePortServer server;
  TTestHandle handle(server, false);
  OVX_HANDLE value = handle.Release();
  EXPECT_EQ(OVX_Close(value), 0);
  EXPECT_EQ(OVX_Close(value), OVX_ERROR_BAD_UNIT);
}

}  // namespace
