/*
 * Maps the last-error value onto the calling thread's errno.
 */
#include "platform/LastError.h"

#include <cerrno>

namespace zelnor {

uint32_t GetLastErrorValue() { return static_cast<uint32_t>(errno); }

void SetLastErrorValue(uint32_t value) { errno = static_cast<int>(value); }

}  // namespace zelnor
