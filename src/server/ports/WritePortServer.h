#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/ports/PortServer.h"

namespace zelnor {

// The port server of an output device: its stream loop takes the packets
// clients queued, oldest first, and writes each to the device as exactly
// FPacketBits samples, one per bit, the first byte's bit 0 first. Bytes of a
// packet past its FPacketBits are never written. A clear is acknowledged
// between transfers: the packet being written is given up.
class TWritePortServer final : public TPortServer {
public:
  // Its queue holds at most MaxQueuedOutputBytes of packets.
  TWritePortServer(TMainLoop& mainLoop, TDioDevice& device);
  ~TWritePortServer() override { Destroy(); }

protected:
  void StreamLoop() override;

private:
  // Writes the packet as bits samples, a piece of at most OutputPieceSamples
  // at a time, until done or a clear asks to stop; false when the loop is to
  // end.
  bool WritePacket(const TPacketData& packet, size_t bits, std::vector<uint16_t>& samples);
  // Fills samples with the packet's bits from firstBit on, 1 or 0 each; bits
  // past the packet's bytes are 0.
  static void ExpandPiece(const TPacketData& packet, size_t firstBit, std::vector<uint16_t>& samples);
  // Writes every sample, resuming partial transfers, until done or a clear
  // asks to stop; false when the loop is to end (a device error, or
  // termination asked between transfers).
  bool WriteSamples(std::vector<uint16_t>& samples);
};

}  // namespace zelnor
