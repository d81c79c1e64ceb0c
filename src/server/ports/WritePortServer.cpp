#include "server/ports/WritePortServer.h"

#include <algorithm>

#include "platform/Semaphore.h"

void TWritePortServer::StreamLoop() {
  // Kept from packet to packet; resized only when the packet length changes.
  std::vector<uint16_t> samples;
  while (!Terminated()) {
    TPacketPtr packet = FFIFO.Pop(InfiniteWait);
    if (!packet) {
      // Woken for a packet that a clear took away; only closing ends the wait.
      if (FFIFO.Closing()) return;
      continue;
    }
    if (packet->Len <= 0) continue;
    size_t bits = static_cast<size_t>(std::max(PacketBits(), 0));
    if (bits == 0) continue;
    if (samples.size() != bits) samples.resize(bits);
    ExpandPacket(*packet, samples);
    if (!WriteSamples(samples)) return;
  }
}

void TWritePortServer::ExpandPacket(const TPacketData& packet, std::vector<uint16_t>& samples) {
  const size_t bits = samples.size();
  const size_t validBytes = std::min(static_cast<size_t>(packet.Len), packet.Data.size());
  const size_t bytesWithData = std::min(validBytes, (bits + 7) / 8);
  size_t at = 0;
  for (size_t byteIndex = 0; byteIndex < bytesWithData; ++byteIndex) {
    const uint8_t value = packet.Data[byteIndex];
    const size_t end = std::min(at + 8, bits);
    for (unsigned bit = 0; at < end; ++at, ++bit) samples[at] = (value >> bit) & 1u;
  }
  std::fill(samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end(), 0);
}

bool TWritePortServer::WriteSamples(std::vector<uint16_t>& samples) {
  uint32_t remainingBytes = static_cast<uint32_t>(2 * samples.size());
  size_t first = 0;
  for (;;) {
    int32_t moved = 0;
    uint32_t status = FDevice.StreamFrame(FDeviceIndex, remainingBytes / 2, samples.data() + first, moved);
    if (status == TDioDevice::StatusShortTransfer) status = StatusSuccess;
    FStatus = status;
    if (status != StatusSuccess) {
      Fail(status);
      return false;
    }
    uint32_t movedBytes = static_cast<uint32_t>(std::max(moved, 0)) & ~1u;
    if (movedBytes >= remainingBytes) return true;
    remainingBytes -= movedBytes;
    first += movedBytes / 2;
    if (Terminated()) return false;
  }
}
