#include "server/ports/ReadPortServer.h"

#include <algorithm>
#include <span>

#include "platform/Clock.h"
#include "server/ports/PacketQueueSink.h"

namespace zelnor {

void TReadPortServer::StreamLoop() {
  TPacketQueueSink sink(FFIFO, FCounters);
  TPacketAssembler assembler(sink, FastestCaptureKernel(), FMaxPacketBytes);
  // Kept from pass to pass; replaced only when the block size changes.
  std::vector<uint16_t> samples;
  while (!Terminated()) {
    const int32_t blockBytes = std::max(BlockSize(), 0);
    const size_t blockSamples = static_cast<size_t>(blockBytes / 2);
    if (samples.size() != blockSamples) samples.assign(blockSamples, 0);
    if (Clearing()) {
      // The device FIFO is being emptied: what comes after does not continue
      // the packet under way.
      assembler.Restart();
      FPacketState = static_cast<int32_t>(assembler.State());
      AwaitClear();
      continue;
    }
    const int32_t moved = ReadBlock(samples);
    if (moved < 0) return;
    // A device that reports more than the block gets only the block read;
    // an odd last byte is no whole sample.
    const size_t handled = static_cast<size_t>(std::min(blockBytes, moved)) / 2;
    assembler.Consume(std::span<const uint16_t>(samples.data(), handled));
    FPacketState = static_cast<int32_t>(assembler.State());
  }
}

void TReadPortServer::AwaitClear() {
  AcknowledgeClear();
  // Until the clearing thread runs again every pass only acknowledges.
  YieldThread();
}

int32_t TReadPortServer::ReadBlock(std::vector<uint16_t>& samples) {
  int32_t moved = 0;
  uint32_t status =
      FDevice.StreamFrame(FDeviceIndex, static_cast<uint32_t>(samples.size()), samples.data(), moved);
  if (!CountTransfer(status, moved)) return -1;
  return std::max(moved, 0);
}

}  // namespace zelnor
