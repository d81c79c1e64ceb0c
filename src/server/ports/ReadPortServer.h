#pragma once

#include <cstdint>
#include <vector>

#include "server/ports/PacketAssembler.h"
#include "server/ports/PortServer.h"

namespace zelnor {

// The port server of an input device: its stream loop reads the device's
// samples block by block and cuts them into time-stamped packets on the
// queue (bit 8 of a sample is the gap line, bit 0 the data line).
class TReadPortServer final : public TPortServer {
public:
  // A packet longer than maxPacketBytes is dropped and capture resumes at
  // the next gap.
  TReadPortServer(TMainLoop& mainLoop, TDioDevice& device, uint32_t maxPacketBytes = MaxPacketBytes)
      : TPortServer(mainLoop, device), FMaxPacketBytes(maxPacketBytes) {}
  ~TReadPortServer() override { Destroy(); }

protected:
  void StreamLoop() override;

private:
  // One block from the device into samples; the bytes it moved, or -1 when
  // the loop is to end on a device error.
  int32_t ReadBlock(std::vector<uint16_t>& samples);
  // A pass during a clear reads nothing and acknowledges instead.
  void AwaitClear();

  const uint32_t FMaxPacketBytes;
};

}  // namespace zelnor
