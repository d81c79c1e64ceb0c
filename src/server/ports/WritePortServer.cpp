#include "server/ports/WritePortServer.h"

#include <algorithm>

#include "platform/Semaphore.h"
#include "server/ports/PortLimits.h"

namespace zelnor {

TWritePortServer::TWritePortServer(TMainLoop& mainLoop, TDioDevice& device) : TPortServer(mainLoop, device) {
  FFIFO.SetMaxBytes(MaxQueuedOutputBytes);
}

void TWritePortServer::StreamLoop() {
  // Kept from packet to packet; never longer than one piece.
  std::vector<uint16_t> samples;
  while (!Terminated()) {
    if (Clearing()) AcknowledgeClear();
    TPacketPtr packet = FFIFO.Pop(InfiniteWait);
    if (!packet) {
      // Woken for a clear, or for a packet that a clear took away; only
      // closing ends the wait.
      if (FFIFO.Closing()) return;
      continue;
    }
    // Queued before a clear that is still going on: it is cleared too.
    if (Clearing()) continue;
    if (packet->Len <= 0) continue;
    const size_t bits = static_cast<size_t>(std::max(PacketBits(), 0));
    if (!WritePacket(*packet, bits, samples)) return;
    FCounters.CountPacket();
  }
}

bool TWritePortServer::WritePacket(const TPacketData& packet, size_t bits, std::vector<uint16_t>& samples) {
  for (size_t first = 0; first < bits;) {
    const size_t count = std::min(bits - first, OutputPieceSamples);
    if (samples.size() != count) samples.resize(count);
    ExpandPiece(packet, first, samples);
    if (!WriteSamples(samples)) return false;
    first += count;
    // A long packet takes many pieces; ending the port must not wait for all.
    if (first < bits && Terminated()) return false;
    if (Clearing()) return true;
  }
  return true;
}

void TWritePortServer::ExpandPiece(const TPacketData& packet, size_t firstBit, std::vector<uint16_t>& samples) {
  const size_t validBits = 8 * std::min(static_cast<size_t>(std::max(packet.Len, 0)), packet.Data.size());
  for (size_t index = 0; index < samples.size(); ++index) {
    const size_t bit = firstBit + index;
    samples[index] = bit < validBits ? static_cast<uint16_t>((packet.Data[bit / 8] >> (bit % 8)) & 1u) : 0;
  }
}

bool TWritePortServer::WriteSamples(std::vector<uint16_t>& samples) {
  uint32_t remainingBytes = static_cast<uint32_t>(2 * samples.size());
  size_t first = 0;
  for (;;) {
    int32_t moved = 0;
    uint32_t status = FDevice.StreamFrame(FDeviceIndex, remainingBytes / 2, samples.data() + first, moved);
    if (!CountTransfer(status, moved)) return false;
    uint32_t movedBytes = static_cast<uint32_t>(std::max(moved, 0)) & ~1u;
    if (movedBytes >= remainingBytes) return true;
    remainingBytes -= movedBytes;
    first += movedBytes / 2;
    if (Terminated()) return false;
    if (Clearing()) return true;
  }
}

}  // namespace zelnor
