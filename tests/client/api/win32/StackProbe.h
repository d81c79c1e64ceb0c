#pragma once

#include <cstdint>
#include <vector>

namespace zelnor {

// What one call through a raw entry point did.
struct TProbedCall {
  uint32_t Result;       // what came back in EAX
  uint32_t PoppedBytes;  // argument bytes the callee removed on returning
};

// Calls entry with the given 32-bit arguments pushed right to left, as both
// cdecl and stdcall pass them, and measures the stack pointer around the
// call: a stdcall entry point removes 4 bytes per argument, a cdecl one none
// (its caller does). Anything else leaves a caller of that convention with an
// unbalanced stack.
TProbedCall CallProbingStack(const void* entry, const std::vector<uint32_t>& arguments);

}  // namespace zelnor
