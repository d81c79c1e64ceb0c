#pragma once

#include <KavZelnor.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tools/cli/PortId.h"

namespace zelnor {

// The library clamps a clock to this.
int32_t MaxFreqHz();

// The stream settings the read and write commands pass on; each one only
// where given, so that the port keeps what another client set.
struct TPortSettings {
  std::optional<int32_t> FreqHz;
  std::optional<int32_t> PacketBits;
  std::optional<int32_t> BlockBytes;
};

// One connection handle of the client library, closed when the object goes.
// Every failed call throws ECliError with the library's code and meaning.
class TLibraryPort {
public:
  TLibraryPort(std::string host, TPortId port);
  ~TLibraryPort();
  TLibraryPort(const TLibraryPort&) = delete;
  TLibraryPort& operator=(const TLibraryPort&) = delete;

  OVX_HANDLE Handle() const { return FHandle; }
  // Sends the settings given, in the order clock, packet length, block size.
  void Apply(const TPortSettings& settings);
  // Throws for a result other than 0; lastError is read right after it.
  void Check(int32_t result) const;

private:
  std::string FHost;
  TPortId FPort;
  OVX_HANDLE FHandle = nullptr;
};

}  // namespace zelnor
