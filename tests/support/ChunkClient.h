#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "chunks/DIFFChunks.h"
#include "support/TestPeer.h"

namespace zelnor {

// A small protocol client for tests: sends request chunks to a port on
// 127.0.0.1 and takes the reply chunks as whole ones arrive. Waiting is the
// caller's: run the main loop (in-process server) or poll (server process)
// until RepliesWaiting() says enough.
class TChunkClient {
public:
  explicit TChunkClient(uint16_t port) : FPeer(port) {}

  // A request chunk; each header is a name and a value.
  static std::unique_ptr<TDIFFChunk> Request(std::string_view tag, const THeaderEntries& headers = {},
                                             std::string payload = {});

  bool Connected() const { return FPeer.Connected(); }
  bool Send(const TDIFFChunk& request) { return FPeer.Send(request.SaveToString()); }
  bool Send(std::string_view tag, const THeaderEntries& headers = {}, std::string payload = {});
  bool SendRaw(const std::string& bytes) { return FPeer.Send(bytes); }

  // Whole reply chunks received and not yet taken.
  size_t RepliesWaiting();
  // The next whole reply, or none.
  std::unique_ptr<TDIFFChunk> TakeReply();
  // The serialised bytes of the next whole reply, or empty.
  std::string TakeReplyBytes();
  // Whether everything received so far ends with these bytes.
  bool ReceivedEndsWith(const std::string& bytes);
  bool PeerClosed() const { return FPeer.PeerClosed(); }
  void Close() { FPeer.Close(); }

private:
  // The bytes of the reply received from at on, by its prefix there.
  size_t WholeReplySize(size_t at);

  TTestPeer FPeer;
  size_t FTaken = 0;
};

// A 4-byte little-endian header value.
std::string Int32Value(int32_t value);
// A header value read as a 4-byte little-endian number (-1 when not 4 bytes).
int64_t Int32Of(const std::string& value);

}  // namespace zelnor
