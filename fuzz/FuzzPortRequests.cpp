// Bytes from a client through the whole request path of a port server in
// this process: the transport, the cutting into requests, the dispatch and
// all thirteen handlers, on an input and an output port over a scripted
// device that streams small packets. Whatever a client sends, the server
// answers or drops it without failing, and holds no more than its bounds:
// unhandled client bytes, queued packets and their bytes, queued replies.
//
// Input: byte 0 picks the port (bit 0), whether packets wait in the input
// queue first (bit 1) and the size of the pieces sent; the rest is what the
// client sends.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <thread>

#include "platform/PlainMainLoop.h"
#include "platform/Socket.h"
#include "server/ports/PortServers.h"
#include "support/LoopRunner.h"

using namespace zelnor;

namespace {

constexpr uint32_t Generous = 20000;
// Tags whose low 16 bits are 0: the ports listen where the system chooses.
constexpr uint32_t InputTag = 0x12340000;
constexpr uint32_t OutputTag = 0x56780000;
constexpr uint32_t InputIndex = 0;
constexpr uint32_t OutputIndex = 1;
// An input transfer: a gap, then a packet of 48 data bits.
constexpr size_t GapSamples = 16;
constexpr size_t DataSamples = 48;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Both devices always succeed; an input transfer brings one small packet's
// samples and every transfer takes a millisecond, so stream loops never spin.
class TFuzzDevice final : public TDioDevice {
public:
  uint32_t GetDeviceByEEPROMData(uint32_t, std::span<const uint8_t> data) override {
    if (data.size() != 4) return NoDevice;
    const uint32_t tag = data[0] | data[1] << 8 | data[2] << 16 | uint32_t{data[3]} << 24;
    return tag == InputTag ? InputIndex : tag == OutputTag ? OutputIndex : NoDevice;
  }
  uint32_t ConfigureEx(uint32_t, uint8_t, const std::array<uint8_t, 4>&, uint8_t) override { return 0; }
  uint32_t StreamSetClocks(uint32_t, double&, double&) override { return 0; }
  uint32_t StreamOpen(uint32_t, bool) override { return 0; }
  uint32_t StreamFrame(uint32_t deviceIndex, uint32_t framePoints, uint16_t* samples,
                       int32_t& bytesTransferred) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    size_t moved = framePoints;
    if (deviceIndex == InputIndex) {
      moved = std::min<size_t>(framePoints, GapSamples + DataSamples);
      for (size_t index = 0; index < moved; ++index)
        samples[index] = index < GapSamples ? 0x100 : static_cast<uint16_t>(index & 1u);
    }
    bytesTransferred = static_cast<int32_t>(2 * moved);
    return 0;
  }
  uint32_t StreamClose(uint32_t) override { return 0; }
  uint32_t Write1(uint32_t, uint32_t, bool) override { return 0; }
  uint32_t ClearFIFO(uint32_t, uint32_t) override { return 0; }
};

struct TServers {
  TPlainMainLoop Loop;
  TFuzzDevice Device;
  TReadPortServer Input{Loop, Device};
  TWritePortServer Output{Loop, Device};

  TServers() {
    Input.BindDevice(InputTag, true);
    Output.BindDevice(OutputTag, false);
    Loop.SetIdleHandler([this](bool& done) {
      if (DisconnectPending) {
        DisconnectPending = false;
        Input.CheckListener();
        Output.CheckListener();
      }
      for (TPortServer* server : {static_cast<TPortServer*>(&Input), static_cast<TPortServer*>(&Output)}) {
        server->ProcessRequests();
        if (server->Pending()) done = false;
      }
    });
    Require(RunLoopUntil(
        Loop, [this] { return Input.Socket().ListeningPort() != 0 && Output.Socket().ListeningPort() != 0; },
        Generous));
  }
};

TServers& Servers() {
  static TServers servers;
  return servers;
}

void CheckBounds(TPortServer& server) {
  Require(server.UnhandledBytes() <= MaxClientBufferBytes);
  Require(server.FIFO().Count() <= MaxQueuedPackets);
  if (!server.IsInput()) Require(server.FIFO().Bytes() <= MaxQueuedOutputBytes);
  Require(ServerSendBudget().Bytes() <= MaxServerQueuedSendBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TServers& servers = Servers();
  TPortServer& server = (data[0] & 1u) ? static_cast<TPortServer&>(servers.Output) : servers.Input;
  if (data[0] & 2u) {
    for (int index = 0; index < 3; ++index) {
      auto packet = std::make_unique<TPacketData>();
      packet->Len = 6;
      packet->Data.assign(6, static_cast<uint8_t>(index));
      servers.Input.FIFO().Push(std::move(packet));
    }
  }
  const size_t piece = 1 + (data[0] >> 2) * 97u;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  TSocket client;
  Require(client.Connect(LoopbackAddress(), server.Socket().ListeningPort()) == ErrorSuccess);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    for (size_t at = 0; at < bytes.size(); at += piece)
      if (client.SendAll(bytes.data() + at, std::min(piece, bytes.size() - at)) == 0) break;
    sent = true;
  });
  // Replies are left unread: they wait in the server's queue, within its bounds.
  Require(RunLoopUntil(servers.Loop, [&] { return sent && !server.Pending(); }, Generous));
  sender.join();
  CheckBounds(server);
  client.Close();
  Require(RunLoopUntil(servers.Loop, [&] { return server.ClientCount() == 0; }, Generous));
  CheckBounds(servers.Input);
  CheckBounds(servers.Output);
  return 0;
}
