#include "client/ext/ChunkAsker.h"

#include "chunks/DIFFBytes.h"
#include "platform/Clock.h"
#include "platform/Semaphore.h"

namespace zelnor {

namespace {

// Whether received begins with a chunk that declares a longer body than an
// answer may have; known as soon as its prefix is in.
bool DeclaresTooLongAnswer(const std::string& received) {
  return received.size() >= ChunkPrefixSize && DecodeUInt32(received, UInt32Size) > MaxAskAnswerBodyBytes;
}

}  // namespace

int32_t TChunkAsker::Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) {
  return FSocket.Connect(host, port, timeoutMs);
}

std::unique_ptr<TDIFFChunk> TChunkAsker::Fail(TFailure failure) {
  FLastFailure = failure;
  if (failure == TFailure::Unreadable) {
    FReceived.clear();
    FAnswersOwed = 0;
    FSocket.Close();
  }
  return nullptr;
}

std::unique_ptr<TDIFFChunk> TChunkAsker::CutOwnAnswer() {
  for (;;) {
    std::unique_ptr<TDIFFChunk> answer = ExtractChunk(FReceived);
    if (!answer || FAnswersOwed == 0) return answer;
    --FAnswersOwed;
  }
}

std::unique_ptr<TDIFFChunk> TChunkAsker::Ask(std::string_view tag, uint32_t timeoutMs) {
  FLastFailure = TFailure::None;
  TReceivingCall receiving(FSocket);
  TDIFFChunk request;
  request.SetTag(tag);
  FSocket.Send(request.SaveToString());
  const uint32_t started = GetTickCountMs();
  for (;;) {
    // Looked at before taking, so that whatever came before the end is taken.
    const bool ended = !FSocket.Connected();
    FReceived += FSocket.TakeReceived();
    if (DeclaresTooLongAnswer(FReceived)) return Fail(TFailure::Unreadable);
    try {
      if (std::unique_ptr<TDIFFChunk> reply = CutOwnAnswer()) return reply;
    } catch (const EDIFFError&) {
      return Fail(TFailure::Unreadable);
    }
    if (ended) return Fail(TFailure::ConnectionEnded);
    const uint32_t waited = GetTickCountMs() - started;
    if (timeoutMs != NoAskTimeout && waited >= timeoutMs) {
      // The answer still comes; the next question drops it first.
      ++FAnswersOwed;
      return Fail(TFailure::TimedOut);
    }
    FSocket.AwaitReceived(timeoutMs == NoAskTimeout ? InfiniteWait : timeoutMs - waited);
  }
}

}  // namespace zelnor
