#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "tools/cli/PortId.h"

namespace zelnor {

// A failure that ends a command: its one line for standard error, without
// the program's name.
class ECliError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The meaning of one of the library's result codes, in a few words; a code
// the library does not give reads as "result code N".
std::string ResultMeaning(int32_t code);

// " at HOST:TCP (name)", for the lines that name a port.
std::string PortPlace(const std::string& host, const TPortId& port);

// "CODE: meaning" for a failed library call on port of host; lastError is
// the thread's last-error value after the call (the server's device status
// with 58).
std::string ResultLine(int32_t code, const std::string& host, const TPortId& port, uint32_t lastError = 0);

// The words for a server's device status in its answer to whether the device works.
std::string DeviceStatusMeaning(uint32_t status);

}  // namespace zelnor
