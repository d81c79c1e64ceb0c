#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/ports/PortServer.h"

// The port server of an output device: its stream loop takes the packets
// clients queued, oldest first, and writes each to the device as exactly
// FPacketBits samples, one per bit, the first byte's bit 0 first.
class TWritePortServer final : public TPortServer {
public:
  using TPortServer::TPortServer;
  ~TWritePortServer() override { Destroy(); }

protected:
  void StreamLoop() override;

private:
  // Writes the packet as bits samples, a piece of at most OutputPieceSamples
  // at a time; false when the loop is to end.
  bool WritePacket(const TPacketData& packet, size_t bits, std::vector<uint16_t>& samples);
  // Fills samples with the packet's bits from firstBit on, 1 or 0 each; bits
  // past the packet's bytes are 0.
  static void ExpandPiece(const TPacketData& packet, size_t firstBit, std::vector<uint16_t>& samples);
  // Writes every sample, resuming partial transfers; false when the loop is
  // to end (a device error, or termination asked between transfers).
  bool WriteSamples(std::vector<uint16_t>& samples);
};
