#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zelnor {

// The library's 15 calls in the order of its export table, with the number
// of 32-bit arguments each takes. Call i is exported as OVX_name under
// ordinal 3i + 1, as _OVX_name under 3i + 2 and as VBOVX_name under 3i + 3.
struct TExportedCall {
  const char* Name;
  uint32_t ArgumentCount;
};

inline constexpr std::array<TExportedCall, 15> ExportedCalls = {{
    {"Connect", 3},
    {"SetFreq", 2},
    {"SetBlockSize", 2},
    {"Go", 1},
    {"SetTimeout", 2},
    {"GetData", 3},
    {"PutData", 3},
    {"Close", 1},
    {"GoClear", 1},
    {"Clear", 1},
    {"SetMDIO1", 3},
    {"SetAZero", 2},
    {"SetPacketBits", 2},
    {"GetAllPackets", 5},
    {"GetLatestPacketAndDiscard", 5},
}};

inline constexpr size_t ExportCount = 3 * ExportedCalls.size();

// The three names of a call, in ordinal order.
enum class TNameKind { Cdecl, CdeclSecond, Stdcall };
inline constexpr std::array<TNameKind, 3> NameKinds = {TNameKind::Cdecl, TNameKind::CdeclSecond,
                                                      TNameKind::Stdcall};

inline std::string ExportName(const TExportedCall& call, TNameKind kind) {
  switch (kind) {
    case TNameKind::Cdecl:
      return std::string("OVX_") + call.Name;
    case TNameKind::CdeclSecond:
      return std::string("_OVX_") + call.Name;
    case TNameKind::Stdcall:
      break;
  }
  return std::string("VBOVX_") + call.Name;
}

inline uint16_t ExportOrdinal(size_t callIndex, TNameKind kind) {
  return static_cast<uint16_t>(3 * callIndex + 1 + static_cast<size_t>(kind));
}

}  // namespace zelnor
