#include "tools/cli/StatusProbe.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "chunks/DIFFChunks.h"
#include "chunks/HeaderInts.h"
#include "client/transport/DClientSocks.h"

namespace {

constexpr std::string_view AskWorking = "OKOK?";
constexpr std::string_view IsWorking = "OKOK.";
constexpr std::string_view NotWorking = "NOWRK";
constexpr std::string_view StatusHeader = "Status";

// One connection that sends a request and waits for the first whole reply.
class TAsker {
public:
  TAsker() {
    FSocket.OnRead = [this](TDClientSock&) { Notify(); };
    FSocket.OnDisconnect = [this](TDClientSock&) { Notify(); };
  }

  int32_t Connect(const std::string& host, uint16_t port) { return FSocket.Connect(host, port); }

  std::unique_ptr<TDIFFChunk> Ask(std::string_view tag, uint32_t timeoutMs) {
    TDIFFChunk request;
    request.SetTag(tag);
    FSocket.Send(request.SaveToString());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string received;
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
      // Looked at before taking, so that bytes that came just before the end
      // are taken too.
      bool ended = !FSocket.Connected();
      received += FSocket.TakeReceived();
      std::unique_ptr<TDIFFChunk> reply = ExtractChunk(received);
      if (reply || ended) return reply;
      if (!FArrived.wait_until(lock, deadline, [this] { return FNews; })) return nullptr;
      FNews = false;
    }
  }

private:
  void Notify() {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FNews = true;
    }
    FArrived.notify_all();
  }

  std::mutex FLock;
  std::condition_variable FArrived;
  bool FNews = false;
  // Last, so that its threads have ended before the members they notify go.
  TDClientSock FSocket;
};

}  // namespace

TPortStatus ProbePort(const std::string& host, const TPortSpec& port, uint32_t timeoutMs) {
  TPortStatus status{.Port = port};
  TAsker asker;
  status.ConnectCode = asker.Connect(host, port.TcpPort());
  if (!status.Reachable()) return status;
  try {
    std::unique_ptr<TDIFFChunk> reply = asker.Ask(AskWorking, timeoutMs);
    if (reply && (reply->Tag() == IsWorking || reply->Tag() == NotWorking)) {
      status.Answered = true;
      status.Working = reply->Tag() == IsWorking;
      status.DeviceStatus = static_cast<uint32_t>(DecodeInt32(reply->GetHeader(StatusHeader)));
    }
  } catch (const std::exception&) {
    // A reply that does not load is no answer.
  }
  return status;
}

std::vector<TPortStatus> ProbeServer(const std::string& host) {
  std::vector<std::future<TPortStatus>> asked;
  for (const TPortSpec& port : ServerPortSpecs)
    asked.push_back(std::async(std::launch::async, [&host, port] { return ProbePort(host, port); }));
  std::vector<TPortStatus> statuses;
  for (auto& each : asked) statuses.push_back(each.get());
  return statuses;
}
