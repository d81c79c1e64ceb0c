#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/PlainMainLoop.h"
#include "server/ports/PortServers.h"
#include "support/ChunkClient.h"
#include "support/LoopRunner.h"
#include "support/ScriptedDevice.h"

namespace zelnor {

constexpr uint32_t Generous = 20000;

// Tags whose low 16 bits are 0, so that a test port listens where the system
// chooses and never meets another program's port.
constexpr uint32_t InputTag = 0x12340000;
constexpr uint32_t OutputTag = 0x56780000;
constexpr uint32_t InputIndex = 3;
constexpr uint32_t OutputIndex = 7;

// A port server whose stream loop only idles, answering clears or not.
class TIdleLoopServer final : public TPortServer {
public:
  enum class TClearAnswer { Acknowledge, Ignore };

  TIdleLoopServer(TMainLoop& mainLoop, TDioDevice& device, TClearAnswer answer)
      : TPortServer(mainLoop, device), FAnswer(answer) {}
  ~TIdleLoopServer() override { Destroy(); }

  // Acknowledgements as an earlier clear may have left them.
  void LeaveStaleAcknowledgements(int32_t count) { FClearAck.Release(count); }

protected:
  void StreamLoop() override {
    while (!Terminated()) {
      if (FAnswer == TClearAnswer::Acknowledge && Clearing()) AcknowledgeClear();
      SleepMs(1);
    }
  }

private:
  const TClearAnswer FAnswer;
};

enum class TPortKind { Input, Output };
enum class TDeviceState { Working, Missing };

// A port server on a scripted device, served by the test's main loop.
class PortServerFixture : public testing::Test {
protected:
  void TearDown() override {
    Server.reset();
    DisconnectPending = false;
  }

  // A real input or output port server, bound and listening.
  TPortServer& MakePort(TPortKind kind, TDeviceState state = TDeviceState::Working) {
    bool input = kind == TPortKind::Input;
    if (input)
      Server = std::make_unique<TReadPortServer>(Loop, Device);
    else
      Server = std::make_unique<TWritePortServer>(Loop, Device);
    return Bind(input, state);
  }

  TIdleLoopServer& MakeIdleLoopPort(TPortKind kind, TIdleLoopServer::TClearAnswer answer) {
    auto server = std::make_unique<TIdleLoopServer>(Loop, Device, answer);
    TIdleLoopServer& result = *server;
    Server = std::move(server);
    Bind(kind == TPortKind::Input, TDeviceState::Working);
    return result;
  }

  // Runs the idle step as the server program does, for the one port.
  void ServeRequests() {
    Loop.SetIdleHandler([this](bool& Done) {
      if (DisconnectPending) {
        DisconnectPending = false;
        Server->CheckListener();
      }
      Server->ProcessRequests();
      if (Server->Pending()) Done = false;
    });
  }

  bool RunUntil(const std::function<bool()>& condition, uint32_t timeoutMs = Generous) {
    return RunLoopUntil(Loop, condition, timeoutMs);
  }

  uint16_t Port() {
    EXPECT_TRUE(RunUntil([&] { return Server->Socket().ListeningPort() != 0; }));
    return Server->Socket().ListeningPort();
  }

  std::unique_ptr<TChunkClient> Connect() {
    auto client = std::make_unique<TChunkClient>(Port());
    EXPECT_TRUE(client->Connected());
    return client;
  }

  // Sends the request and waits for replies to it; the next reply, or none.
  std::unique_ptr<TDIFFChunk> Exchange(TChunkClient& client, std::string_view tag,
                                       const THeaderEntries& headers = {}, std::string payload = {}) {
    EXPECT_TRUE(client.Send(tag, headers, std::move(payload)));
    EXPECT_TRUE(RunUntil([&] { return client.RepliesWaiting() >= 1; })) << "no reply to " << tag;
    return client.TakeReply();
  }

  // Sends the request followed by an "OKOK?" probe and waits for the probe's
  // answer; the number of replies the request got. Replies of one connection
  // come in order, so everything the request caused is in by then.
  size_t RepliesTo(TChunkClient& client, std::string_view tag, const THeaderEntries& headers = {},
                   std::string payload = {}) {
    EXPECT_EQ(client.RepliesWaiting(), 0u) << "replies left from before";
    EXPECT_TRUE(client.Send(tag, headers, std::move(payload)));
    EXPECT_TRUE(client.Send("OKOK?"));
    EXPECT_TRUE(RunUntil([&] { return client.RepliesWaiting() >= 1 && client.ReceivedEndsWith(ProbeAnswer()); }))
        << "no answer to the probe after " << tag;
    size_t replies = client.RepliesWaiting();
    for (size_t taken = 0; taken < replies; ++taken) client.TakeReply();
    return replies - 1;
  }

  // What "OKOK?" gets from the port now.
  std::string ProbeAnswer() {
    auto answer = TChunkClient::Request(Server->Working() ? "OKOK." : "NOWRK",
                                        {{"Status", Int32Value(static_cast<int32_t>(Server->Status()))}});
    return answer->SaveToString();
  }

  static TPacketPtr Packet(std::string bytes, TDateTime time, size_t capacity = 0) {
    auto packet = std::make_unique<TPacketData>();
    packet->Time = time;
    packet->Len = static_cast<int32_t>(bytes.size());
    packet->Data.assign(bytes.begin(), bytes.end());
    if (capacity > bytes.size()) packet->Data.resize(capacity, 0xEE);
    return packet;
  }

  TPlainMainLoop Loop;
  TScriptedDevice Device;
  std::unique_ptr<TPortServer> Server;
  // The clock the next port made reads, when set.
  TTimeSource TimeSource;

private:
  TPortServer& Bind(bool input, TDeviceState state) {
    if (state == TDeviceState::Working) {
      Device.AddDevice(InputTag, InputIndex);
      Device.AddDevice(OutputTag, OutputIndex);
    }
    if (TimeSource) Server->SetTimeSource(TimeSource);
    Server->BindDevice(input ? InputTag : OutputTag, input);
    return *Server;
  }
};

}  // namespace zelnor
