#pragma once

#include <cstddef>
#include <cstdint>

#include "chunks/DIFFChunks.h"
#include "server/ports/PacketFIFO.h"

namespace zelnor {

// Defaults of a new port and the bounds its clients' settings are kept in.

constexpr int32_t DefaultBlockSize = 512;
constexpr int32_t DefaultPacketBits = 176;

// Stream block sizes are whole multiples of this many bytes.
constexpr int32_t BlockSizeStep = 512;
// Largest stream block a client may ask for; larger requests get this. It
// bounds the sample buffer an input loop allocates and keeps the rounding up
// to a whole step far from overflowing.
constexpr int32_t MaxBlockSize = 64 << 20;
static_assert(MaxBlockSize % BlockSizeStep == 0);

// Samples the output loop expands and writes at a time: a longer packet goes
// out in pieces of this many, so that the loop's memory does not grow with
// the packet length. Packets up to this length go out in one transfer.
constexpr size_t OutputPieceSamples = 160 * 1024 * 8;

// Bytes of the reply to a read-all request around its packet bytes: the
// header block with "Time" (8 bytes per packet) and "Size" (4 bytes).
constexpr size_t ReadAllReplyOverhead(size_t packets) {
  return 2 * 4 + (2 * 4 + 4 + 8 * packets) + (2 * 4 + 4 + 4);
}

// How many packets of packetBytes each a read-all reply carries at most, so
// that any chunk reader still takes it.
constexpr size_t ReadAllPacketsThatFit(size_t packetBytes) {
  const size_t perPacket = packetBytes + ReadAllReplyOverhead(1) - ReadAllReplyOverhead(0);
  return (MaxChunkBodyLength - ReadAllReplyOverhead(0)) / perPacket;
}
static_assert(ReadAllPacketsThatFit(160 * 1024) >= MaxQueuedPackets,
              "a full queue of packets up to 160 KiB still goes in one read-all reply");

// Bytes one client may have sent and not yet had handled: room for one
// largest request and as much again behind it. A client beyond it is
// disconnected; one whose next request declares a body longer than any
// reader accepts is disconnected at once, since that request can never be
// served.
constexpr size_t MaxClientBufferBytes = 2 * (ChunkPrefixSize + MaxChunkBodyLength);

// Bytes of replies a port keeps after sending them, each connection's last
// one, to send again on "RETRY": room for the largest reply whole, as one
// last reply of the whole port would take. A reply that would pass it
// releases other connections' kept replies first, the largest first; a
// "RETRY" on such a connection gets nothing.
constexpr size_t MaxKeptReplyBytes = ChunkPrefixSize + MaxChunkBodyLength;

// Bytes of handled requests a client's connection hears of at once, rather
// than request by request, while more whole requests of that client wait:
// its room comes back in pieces, without taking the receive bound's lock for
// every small request. Once none waits it hears at once, so a connection
// that needs room to complete a request never waits for this.
constexpr size_t HandledReportBytes = 16u << 10;

// Bytes of packet storage an output port keeps queued for its device; past
// it the oldest packets are dropped, as past MaxQueuedPackets. Room for two
// of the largest packets a client can write.
constexpr size_t MaxQueuedOutputBytes = 2 * size_t{MaxChunkBodyLength};

// Longest wait of a clear for its acknowledgement from the stream loop, and
// the time spent draining stale acknowledgements before it. Both loops
// acknowledge between device transfers, so a working device answers within
// one transfer.
constexpr uint32_t ClearAckWaitMs = 1000;
// Acknowledgements that can pile up while a clear waits.
constexpr int32_t MaxClearAcks = 42;

// How often a port whose device is missing or failed looks for it again.
// The first look follows the failure at once, unless the device came back
// less than an interval before: one that fails again and again is tried once
// an interval. The command line may choose another interval in the range.
constexpr uint32_t DeviceRetryIntervalMs = 1000;
// How long a port whose listener could not start again waits before the next
// start: the first wait, doubled after every failed start up to the longest.
// A listener that had listened is started again at once.
constexpr uint32_t MinListenerRetryMs = 100;
constexpr uint32_t MaxListenerRetryMs = 2000;
constexpr uint32_t MinDeviceRetryIntervalMs = 10;
constexpr uint32_t MaxDeviceRetryIntervalMs = 3600000;

}  // namespace zelnor
