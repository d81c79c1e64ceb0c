/*
 * Checks the configuration calls of the client library against a fake port server. Each call
 * either queues exactly one request, with the expected tag and headers and an empty payload, or
 * refuses its argument with an error code and sends nothing. One table of cases runs on read and
 * on write handles alike. The requests the server received are matched, in order, against the
 * cases that returned 0. Two further tests cover a connection the server has closed, where every
 * case reports not connected, and a listener that never reads, where repeated calls end in a
 * dropped connection.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "client/transport/DClientSocks.h"
#include "support/ProcessResources.h"

using namespace zelnor;

namespace {

// One call and the code it must return. For a code of 0 it also holds the tag and headers the
// server must receive; refused cases leave both empty.
struct TConfigCase {
  const char* Name;
  std::function<int32_t(OVX_HANDLE)> Call;
  int32_t Code;
  // The request the call queues when it succeeds.
  std::string Tag;
  // Header names may be text or raw bytes, as in the WDIO1 cases, where both the name and the
  // value are single bytes; the whole list is compared with what the server parsed.
  THeaderEntries Headers;
};

const std::vector<TConfigCase>& ConfigCases() {
  static const std::vector<TConfigCase> cases = {
      {"freq 10240", [](OVX_HANDLE h) { return OVX_SetFreq(h, 10240); }, 0, "WFREQ", {{"Hz", Bytes({0x00, 0x28, 0, 0})}}},
      {"freq 0", [](OVX_HANDLE h) { return OVX_SetFreq(h, 0); }, 0, "WFREQ", {{"Hz", Bytes({0, 0, 0, 0})}}},
      {"freq -5 clamped", [](OVX_HANDLE h) { return OVX_SetFreq(h, -5); }, 0, "WFREQ", {{"Hz", Bytes({0, 0, 0, 0})}}},
      {"freq 50 MHz clamped", [](OVX_HANDLE h) { return OVX_SetFreq(h, 50000000); }, 0, "WFREQ",
       {{"Hz", Bytes({0x00, 0x5A, 0x62, 0x02})}}},
      {"bits 0", [](OVX_HANDLE h) { return OVX_SetPacketBits(h, 0); }, OVX_ERROR_BAD_LENGTH, "", {}},
      {"bits 176", [](OVX_HANDLE h) { return OVX_SetPacketBits(h, 176); }, 0, "WBITS", {{"Bits", Bytes({0xB0, 0, 0, 0})}}},
      {"block -1", [](OVX_HANDLE h) { return OVX_SetBlockSize(h, -1); }, OVX_ERROR_BAD_LENGTH, "", {}},
      {"block 1000 unrounded", [](OVX_HANDLE h) { return OVX_SetBlockSize(h, 1000); }, 0, "WBKSZ",
       {{"Bytes", Bytes({0xE8, 0x03, 0, 0})}}},
      {"line 31 on 7", [](OVX_HANDLE h) { return OVX_SetMDIO1(h, 31, 7); }, 0, "WDIO1", {{Bytes({0x1F}), Bytes({0x01})}}},
      {"line 32", [](OVX_HANDLE h) { return OVX_SetMDIO1(h, 32, 1); }, OVX_ERROR_INVALID_INDEX, "", {}},
      {"line -1", [](OVX_HANDLE h) { return OVX_SetMDIO1(h, 0xFFFFFFFFu, 1); }, OVX_ERROR_INVALID_INDEX, "", {}},
      {"line 0 off", [](OVX_HANDLE h) { return OVX_SetMDIO1(h, 0, 0); }, 0, "WDIO1", {{Bytes({0x00}), Bytes({0x00})}}},
      {"azero off", [](OVX_HANDLE h) { return OVX_SetAZero(h, 0); }, 0, "WDIO1", {{Bytes({0x00}), Bytes({0x00})}}},
      {"azero on -3", [](OVX_HANDLE h) { return OVX_SetAZero(h, -3); }, 0, "WDIO1", {{Bytes({0x00}), Bytes({0x01})}}},
      {"go", [](OVX_HANDLE h) { return OVX_Go(h); }, 0, "GOGO.", {}},
      {"go clear", [](OVX_HANDLE h) { return OVX_GoClear(h); }, 0, "GOCLR", {}},
      {"clear", [](OVX_HANDLE h) { return OVX_Clear(h); }, 0, "CLEAR", {}},
  };
  return cases;
}

// The parameter is the handle's direction, true for read.
class ConfigCalls : public testing::TestWithParam<bool> {};

// The calls do not look at the handle's direction.
TEST_P(ConfigCalls, QueueTheirRequestOrRefuseTheArgumentWithoutSending) {
  TFakePortServer server;
  TTestHandle handle(server, GetParam());
  std::vector<const TConfigCase*> sent;
  for (const TConfigCase& item : ConfigCases()) {
    // All cases run in table order on one handle, so the server must see their requests in that
    // same order. Only cases expected to succeed are recorded.
    EXPECT_EQ(item.Call(handle.Get()), item.Code) << item.Name;
    if (item.Code == 0) sent.push_back(&item);
  }
  // Waits for as many requests as there were successes. The size check after it fails if a refused
  // call sent something that had arrived by then.
  ASSERT_TRUE(server.WaitForRequests(sent.size(), Generous));
  std::vector<TFakeRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), sent.size());
  for (size_t index = 0; index < sent.size(); ++index) {
    EXPECT_EQ(requests[index].Tag, sent[index]->Tag) << sent[index]->Name;
    EXPECT_EQ(requests[index].Headers, sent[index]->Headers) << sent[index]->Name;
    // Configuration requests carry all their values in headers.
    EXPECT_EQ(requests[index].Payload, "") << sent[index]->Name;
  }
}

// Names the two instances Write and Read after the parameter.
INSTANTIATE_TEST_SUITE_P(BothDirections, ConfigCalls, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Read" : "Write"; });

TEST(ConfigCallsAfterTheServerClosed, ReportNotConnectedBeforeLookingAtArguments) {
  TFakePortServer server;
  TTestHandle handle(server, true);
  // The server closes its side only once the client's connection is there. The client sees the
  // close asynchronously, so SetTimeout is polled until it reports not connected.
  ASSERT_TRUE(server.WaitForConnections(1, 0, Generous));
  server.CloseConnections();
  ASSERT_TRUE(WaitUntil([&] { return OVX_SetTimeout(handle.Get(), 1000) == OVX_ERROR_NOT_CONNECTED; }, Generous));
  // Even cases whose arguments would be refused get not connected, so the connection state is
  // checked before the arguments.
  for (const TConfigCase& item : ConfigCases())
    EXPECT_EQ(item.Call(handle.Get()), OVX_ERROR_NOT_CONNECTED) << item.Name;
  // A zero time-out is a bad length on a live handle, yet here it also gets not connected.
  EXPECT_EQ(OVX_SetTimeout(handle.Get(), 0), OVX_ERROR_NOT_CONNECTED);
  // Release hands the handle over so that its close can be checked here; the close succeeds even
  // though the connection is gone.
  EXPECT_EQ(OVX_Close(handle.Release()), OVX_ERROR_SUCCESS);
}

// A server that accepts connections and never reads what they send.
class TSilentServer {
public:
  // Binds to port 0 on loopback so the kernel picks a free port, then reads it back with
  // getsockname. If any step fails, FPort stays 0, which the test rejects. Connections are never
  // accepted, so whatever the client sends piles up in kernel buffers.
  TSilentServer() {
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(FListener, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(FListener, 4) == 0 &&
        getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      FPort = ntohs(address.sin_port);
  }
  ~TSilentServer() { close(FListener); }
  TSilentServer(const TSilentServer&) = delete;
  TSilentServer& operator=(const TSilentServer&) = delete;
  uint16_t Port() const { return FPort; }

private:
  int FListener = -1;
  uint16_t FPort = 0;
};

// Configuration calls do not wait for replies: against a server that has
// stopped reading, what they queue is bounded, and past the bound the
// connection is dropped and every call says so.
TEST(ConfigCallsToASilentServer, DropTheConnectionOnceTheirQueueIsFull) {
  TSilentServer server;
  ASSERT_NE(server.Port(), 0);
  TConnectResult connected = ConnectHandle("127.0.0.1", server.Port(), true);
  ASSERT_EQ(connected.LastError, 0u);
  OVX_HANDLE handle = connected.Handle;
  // A "WFREQ" request takes between 16 and 64 bytes; the kernel's buffers
  // hold some more than the bound.
  constexpr size_t MostCalls = 4 * MaxClientQueuedSendBytes / 16;
  // Calls continue until one fails. MostCalls caps the loop, so a missing bound ends in a failed
  // expectation instead of a hang.
  size_t calls = 0;
  int32_t result = 0;
  while (result == 0 && calls < MostCalls) {
    result = OVX_SetFreq(handle, 1000);
    ++calls;
  }
  EXPECT_EQ(result, OVX_ERROR_NOT_CONNECTED) << "after " << calls << " calls";
  // No request is larger than 64 bytes, so at least MaxClientQueuedSendBytes / 64 of them must fit
  // under the bound.
  EXPECT_GT(calls, MaxClientQueuedSendBytes / 64) << "the bound came too soon";
  // Once the connection is dropped, other calls see it too.
  EXPECT_EQ(OVX_Go(handle), OVX_ERROR_NOT_CONNECTED);
  EXPECT_EQ(OVX_Close(handle), OVX_ERROR_SUCCESS);
}

}  // namespace
