#include "client/api/ChunkAsker.h"

#include "platform/Clock.h"

namespace {

// The first whole chunk in received, cut off; none while it holds less. A
// chunk that does not read is taken as no answer.
std::unique_ptr<TDIFFChunk> TakeChunk(std::string& received) {
  try {
    return ExtractChunk(received);
  } catch (const EDIFFError&) {
    return nullptr;
  }
}

}  // namespace

TChunkAsker::TChunkAsker() {
  FSocket.OnRead = [this](TDClientSock&) { FArrived.Release(); };
  FSocket.OnDisconnect = [this](TDClientSock&) { FArrived.Release(); };
}

int32_t TChunkAsker::Connect(const std::string& host, uint16_t port) { return FSocket.Connect(host, port); }

std::unique_ptr<TDIFFChunk> TChunkAsker::Ask(std::string_view tag, uint32_t timeoutMs) {
  TDIFFChunk request;
  request.SetTag(tag);
  FSocket.Send(request.SaveToString());
  const uint32_t started = GetTickCountMs();
  for (;;) {
    // Looked at before taking, so that whatever came before the end is taken.
    const bool ended = !FSocket.Connected();
    FReceived += FSocket.TakeReceived();
    if (std::unique_ptr<TDIFFChunk> reply = TakeChunk(FReceived)) return reply;
    const uint32_t waited = GetTickCountMs() - started;
    if (ended || waited >= timeoutMs) return nullptr;
    FArrived.Wait(timeoutMs - waited);
  }
}
