#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "chunks/DIFFChunks.h"
#include "client/transport/DClientSocks.h"

namespace zelnor {

// Longest answer body an asker takes: its questions are answered by a tag
// and a few headers. A peer that declares more is not waited for.
constexpr uint32_t MaxAskAnswerBodyBytes = 64 * 1024;
// The time-out that sets no limit: Ask waits until the answer comes or the
// connection ends.
constexpr uint32_t NoAskTimeout = 0;

// A connection of its own to a port server, for the project's programs that
// ask it what the client library has no call for: each question is a
// request of one tag, its answer the first whole chunk that comes back.
class TChunkAsker {
public:
  // Why Ask gave no answer.
  enum class TFailure {
    None,
    TimedOut,         // nothing whole came in time
    ConnectionEnded,  // the peer closed or reset the connection first
    Unreadable,       // what came does not read as a chunk, or declares more than MaxAskAnswerBodyBytes
  };

  TChunkAsker() = default;
  TChunkAsker(const TChunkAsker&) = delete;
  TChunkAsker& operator=(const TChunkAsker&) = delete;

  // Calling thread, blocks until connected, refused, or timeoutMs passed
  // (NoConnectTimeout: as long as the system tries): ErrorSuccess, or the
  // failure's code (1203 where nothing listens, no such host, or no
  // connection in time).
  int32_t Connect(const std::string& host, uint16_t port, uint32_t timeoutMs = NoConnectTimeout);
  // Calling thread: sends the request and blocks at most timeoutMs
  // (NoAskTimeout: without limit) for the answer. None when nothing whole
  // came in time, the connection ended first, or what came does not read as
  // a chunk; LastFailure tells which. The peer answers each question once
  // and in order, so an answer that came too late is dropped by the next
  // question, which then gets its own; once an answer did not read, the
  // connection is closed.
  std::unique_ptr<TDIFFChunk> Ask(std::string_view tag, uint32_t timeoutMs);
  TFailure LastFailure() const { return FLastFailure; }

private:
  std::unique_ptr<TDIFFChunk> Fail(TFailure failure);
  // The next whole answer to the question being asked, after dropping those
  // owed to questions that timed out; nullptr while none is whole.
  std::unique_ptr<TDIFFChunk> CutOwnAnswer();

  std::string FReceived;
  // Answers still to come to questions that timed out.
  uint32_t FAnswersOwed = 0;
  TFailure FLastFailure = TFailure::None;
  TDClientSock FSocket;
};

}  // namespace zelnor
