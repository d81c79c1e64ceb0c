#pragma once

#include <cstdint>

namespace zelnor {

// The calling thread's last-error value, which callers of the client library
// read after a call (errno on Linux).
uint32_t GetLastErrorValue();
void SetLastErrorValue(uint32_t value);

}  // namespace zelnor
