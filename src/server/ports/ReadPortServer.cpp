#include "server/ports/ReadPortServer.h"

#include <algorithm>
#include <span>

#include "server/ports/PacketAssembler.h"
#include "server/ports/PacketQueueSink.h"

void TReadPortServer::StreamLoop() {
  TPacketQueueSink sink(FFIFO);
  TPacketAssembler assembler(sink);
  // Kept from pass to pass; replaced only when the block size changes.
  std::vector<uint16_t> samples;
  while (!Terminated()) {
    int32_t blockBytes = BlockSize();
    size_t blockSamples = static_cast<size_t>(blockBytes / 2);
    if (samples.size() != blockSamples) samples.assign(blockSamples, 0);
    int32_t moved = ReadBlock(samples);
    if (moved < 0) return;
    size_t handled = static_cast<size_t>(std::min(blockBytes, moved)) / 2;
    assembler.Consume(std::span<const uint16_t>(samples.data(), handled));
    FPacketState = static_cast<int32_t>(assembler.State());
  }
}

int32_t TReadPortServer::ReadBlock(std::vector<uint16_t>& samples) {
  if (Clearing()) {
    AcknowledgeClear();
    return 0;
  }
  int32_t moved = 0;
  uint32_t status =
      FDevice.StreamFrame(FDeviceIndex, static_cast<uint32_t>(samples.size()), samples.data(), moved);
  if (status == TDioDevice::StatusShortTransfer) status = StatusSuccess;
  FStatus = status;
  if (status != StatusSuccess) {
    Fail(status);
    return -1;
  }
  return std::max(moved, 0);
}
