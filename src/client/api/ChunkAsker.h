#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "chunks/DIFFChunks.h"
#include "client/transport/DClientSocks.h"
#include "platform/Semaphore.h"

// A connection of its own to a port server, for the project's programs that
// ask it what the client library has no call for: each question is a
// request of one tag, its answer the first whole chunk that comes back.
class TChunkAsker {
public:
  TChunkAsker();
  TChunkAsker(const TChunkAsker&) = delete;
  TChunkAsker& operator=(const TChunkAsker&) = delete;

  // Calling thread, blocks until connected or refused: ErrorSuccess, or the
  // failure's code (1203 where nothing listens or no such host).
  int32_t Connect(const std::string& host, uint16_t port);
  // Calling thread: sends the request and blocks at most timeoutMs for the
  // answer. None when nothing whole came in time, the connection ended
  // first, or what came does not read as a chunk.
  std::unique_ptr<TDIFFChunk> Ask(std::string_view tag, uint32_t timeoutMs);

private:
  // One wake-up is enough to make the asker look again at what arrived.
  TSemaphore FArrived{0, 1};
  std::string FReceived;
  // Last, so that its threads have ended before what they wake goes.
  TDClientSock FSocket;
};
