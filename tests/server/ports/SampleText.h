#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelnor {

// Sample streams written as text, one character per sample: '-' a gap sample,
// '=' a gap sample whose data line is set, '0' and '1' samples inside a
// packet; '|' cuts the blocks. The lines other than gap and data carry noise
// that must be ignored.
inline std::vector<std::vector<uint16_t>> BlocksFromText(std::string_view text) {
  std::vector<std::vector<uint16_t>> blocks(1);
  size_t index = 0;
  for (char c : text) {
    if (c == '|') {
      blocks.emplace_back();
      continue;
    }
    const uint16_t lines = c == '-' ? 0x0100 : c == '=' ? 0x0101 : c == '1' ? 0x0001 : 0x0000;
    const auto noise = static_cast<uint16_t>(((index++ * 0x9E3779B1u) >> 7) & 0xFEFE);
    blocks.back().push_back(static_cast<uint16_t>(noise | lines));
  }
  return blocks;
}

inline std::vector<uint16_t> SamplesFromText(std::string_view text) { return BlocksFromText(text).front(); }

// The data samples of a packet carrying the first `bitCount` bits of `bytes`.
inline std::string BitsOf(const std::vector<uint8_t>& bytes, size_t bitCount) {
  std::string text;
  for (size_t i = 0; i < bitCount; ++i) text += ((bytes[i / 8] >> (i % 8)) & 1) ? '1' : '0';
  return text;
}

// Bytes that differ from their neighbours, for packets whose bit order shows.
inline std::vector<uint8_t> CountingBytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

}  // namespace zelnor
