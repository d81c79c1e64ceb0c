/*
 * On Windows the last-error value is the thread's GetLastError value.
 */
#include "platform/LastError.h"

#include <windows.h>

namespace zelnor {

uint32_t GetLastErrorValue() { return ::GetLastError(); }

void SetLastErrorValue(uint32_t value) { ::SetLastError(value); }

}  // namespace zelnor
