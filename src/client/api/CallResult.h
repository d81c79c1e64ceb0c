#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace zelnor {

// What an exported call returns, and the calling thread's last-error value
// when the call sets it. The entry point sets that value as its very last
// step, so that nothing the library does afterwards can change it.
struct TCallResult {
  TCallResult(int32_t code) : Code(code) {}  // NOLINT: a plain code converts
  TCallResult(int32_t code, uint32_t lastError) : Code(code), LastError(lastError) {}

  int32_t Code;
  std::optional<uint32_t> LastError;
};

// The in/out lengths of one data call.
using TOutLengths = std::initializer_list<int32_t*>;

// Sets every length the caller passed to 0.
inline void ZeroLengths(TOutLengths lengths) {
  for (int32_t* length : lengths)
    if (length != nullptr) *length = 0;
}

}  // namespace zelnor
