#pragma once

#include <cstdint>

namespace zelnor {

// Win32 system error codes the simulated library returns.
namespace SimStatus {
constexpr uint32_t Success = 0;
constexpr uint32_t NotReady = 21;          // no stream open in this direction
constexpr uint32_t ShortTransfer = 38;     // fewer bytes moved than asked
constexpr uint32_t DeviceNotFound = 55;    // no device with this index
constexpr uint32_t InvalidParameter = 87;  // a missing pointer or a value out of range
constexpr uint32_t Failure = 31;           // an unexpected failure inside the library
constexpr uint32_t Busy = 170;             // the stream is open already
constexpr uint32_t NotConnected = 1167;    // the device was unplugged
}  // namespace SimStatus

}  // namespace zelnor
