/*
 * Wraps one connection of the client library. The constructor connects inside a TWatchedConnect
 * scope that is given the no-connection message. Later calls pass their results to Check, and the
 * destructor closes the handle.
 */
#include "tools/cli/LibraryPort.h"

#include <cerrno>

#include <KavZelnorExt.h>

#include "tools/cli/CallWatch.h"
#include "tools/cli/CliError.h"

namespace zelnor {

int32_t MaxFreqHz() { return ZLX_MaxStreamClockHz(); }

TLibraryPort::TLibraryPort(std::string host, TPortId port) : FHost(std::move(host)), FPort(port) {
  {
    TWatchedConnect watched(std::to_string(OVX_ERROR_NO_NET_OR_BAD_PATH) + ": no connection" +
                            PortPlace(FHost, FPort) + " within " + std::to_string(CliConnectTimeoutMs) + " ms");
    FHandle = OVX_Connect(FHost.c_str(), FPort.IsInput ? 1 : 0, FPort.Index);
  }
  // On a null handle, errno is passed to ResultLine as the result code.
  if (FHandle == nullptr) throw ECliError(ResultLine(errno, FHost, FPort));
}

TLibraryPort::~TLibraryPort() { OVX_Close(FHandle); }

void TLibraryPort::Check(int32_t result) const {
  // The library leaves the server's status in errno only with 58.
  uint32_t lastError = static_cast<uint32_t>(errno);
  if (result != OVX_ERROR_SUCCESS) throw ECliError(ResultLine(result, FHost, FPort, lastError));
}

void TLibraryPort::Apply(const TPortSettings& settings) {
  // An absent setting is not sent; the first failure throws, so the settings after it are not
  // sent.
  if (settings.FreqHz) Check(OVX_SetFreq(FHandle, *settings.FreqHz));
  if (settings.PacketBits) Check(OVX_SetPacketBits(FHandle, *settings.PacketBits));
  if (settings.BlockBytes) Check(OVX_SetBlockSize(FHandle, *settings.BlockBytes));
}

}  // namespace zelnor
