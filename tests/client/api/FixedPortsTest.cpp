// OVX_Connect on the library's own port numbering; each test runs in a
// network namespace of its own, where the fixed ports are free.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "support/NetNamespace.h"

using namespace zelnor;

namespace {

// Skips each test outside a network namespace of its own, where the fixed port numbers may be
// taken.
class FixedPorts : public testing::Test {
protected:
  void SetUp() override {
    if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
  }
};

TEST_F(FixedPorts, ConnectReachesThePortOfDirectionAndIndex) {
  struct TCase {
    int32_t IsRead;
    uint16_t Index;
    uint16_t Port;
  };
  // Any nonzero IsRead counts as read (7 gives the same port as 1) and only Index's low four bits
  // count: read index 3 or 0x13 gives 60688 + 3 = 60691, write index 0xFFFF gives 60672 + 15 =
  // 60687.
  const TCase cases[] = {
      {1, 3, 60691}, {7, 0x13, 60691}, {0, 0, 60672}, {1, 15, 60703}, {0, 0xFFFF, 60687},
  };
  for (const TCase& item : cases) {
    TFakePortServer server(item.Port);
    ASSERT_TRUE(server.Listening()) << item.Port;
    errno = 4242;
    OVX_HANDLE handle = OVX_Connect("127.0.0.1", item.IsRead, item.Index);
    EXPECT_EQ(errno, 0) << item.Port;
    ASSERT_NE(handle, nullptr) << item.Port;
    EXPECT_TRUE(server.WaitForConnections(1, 0, Generous)) << item.Port;
    // The call of the other direction is refused without sending anything.
    int32_t len = 4;
    char buffer[4];
    int32_t wrongWay = item.IsRead != 0 ? OVX_PutData(handle, &len, buffer) : OVX_GetData(handle, &len, buffer);
    EXPECT_EQ(wrongWay, OVX_ERROR_BAD_TOKEN_TYPE) << item.Port;
    EXPECT_EQ(OVX_Close(handle), 0);
  }
}

TEST_F(FixedPorts, ConnectByNameOrToNothingSetsTheLastErrorValue) {
  TFakePortServer server(60688);
  ASSERT_TRUE(server.Listening());
  OVX_HANDLE byName = OVX_Connect("localhost", 1, 0);
  EXPECT_EQ(errno, 0);
  EXPECT_NE(byName, nullptr);
  EXPECT_EQ(OVX_Close(byName), 0);

  struct TCase {
    const char* Host;
    uint16_t Index;
  };
  // The server listens only on 60688, read index 0, so read index 1 finds nothing; the others fail
  // on a name with no address, a null host and an empty host.
  const TCase failing[] = {{"127.0.0.1", 1}, {"no-such-host.invalid", 0}, {nullptr, 0}, {"", 0}};
  for (const TCase& item : failing) {
    errno = 0;
    EXPECT_EQ(OVX_Connect(item.Host, 1, item.Index), nullptr) << (item.Host ? item.Host : "null");
    EXPECT_EQ(errno, OVX_ERROR_NO_NET_OR_BAD_PATH) << (item.Host ? item.Host : "null");
  }
}

// The stdcall names hand their arguments through unchanged.
TEST_F(FixedPorts, WrappersPassTheirArgumentsThrough) {
  // 60689 is read index 1, where VBOVX_Connect lands; of the six-byte payload GetData takes the
  // four it asks for.
  TFakePortServer server(60689, Answer("RREQ?", ChunkBytes("RDATA", {}, "abcdef")));
  ASSERT_TRUE(server.Listening());
  OVX_HANDLE handle = VBOVX_Connect("127.0.0.1", 1, 1);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(VBOVX_SetFreq(handle, 10240), 0);
  EXPECT_EQ(VBOVX_SetMDIO1(handle, 31, 7), 0);
  // A timeout of 0 is refused without a request, which is why only three reach the server.
  EXPECT_EQ(VBOVX_SetTimeout(handle, 0), OVX_ERROR_BAD_LENGTH);
  char buffer[4];
  int32_t len = 4;
  EXPECT_EQ(VBOVX_GetData(handle, &len, buffer), 0);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(VBOVX_Close(handle), 0);
  std::vector<TFakeRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // 10240 is 0x2800, sent least significant byte first as 00 28 00 00.
  EXPECT_EQ(requests[0].Headers, (THeaderEntries{{"Hz", Bytes({0x00, 0x28, 0, 0})}}));
  EXPECT_EQ(requests[1].Headers, (THeaderEntries{{Bytes({0x1F}), Bytes({0x01})}}));
  EXPECT_EQ(requests[2].Headers, (THeaderEntries{{"Len", Bytes({4, 0, 0, 0})}}));
}

}  // namespace
