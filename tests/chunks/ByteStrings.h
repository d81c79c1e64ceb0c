#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "chunks/DIFFBytes.h"

namespace zelnor {

// Bytes from hexadecimal pairs separated by spaces, e.g. "70 A5 00".
inline std::string Hex(std::string_view text) {
  std::string bytes;
  for (size_t at = 0; at < text.size();) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    bytes.push_back(static_cast<char>(std::stoi(std::string(text.substr(at, 2)), nullptr, 16)));
    at += 2;
  }
  return bytes;
}

// A 32-bit field as it is serialised.
inline std::string Word(uint32_t value) { return EncodeUInt32(value); }

// Tag words of the tags the tests use, without and with their flags.
constexpr uint32_t ClearWord = 0xADA7A570;
constexpr uint32_t RdataWord = 0x6AD69DAC;
constexpr uint32_t HeadersBit = 1;
constexpr uint32_t ChildrenBit = 2;

// Five 00h bytes: the tag of a new chunk and of tag word 0.
inline const std::string ZeroTag(5, '\0');

}  // namespace zelnor
