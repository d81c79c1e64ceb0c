#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelnor {

constexpr size_t TagLength = 5;

// The byte each 6-bit tag code stands for.
inline constexpr std::array<unsigned char, 64> TagAlphabet = {
    0x00, ' ', '(', ')', '[', ']', '\\', '|', '/', '?', '!', 0x95, ';', ':', ',', '.',
    '0',  '1', '2', '3', '4', '5', '6',  '7', '8', '9', 'A', 'B',  'C', 'D', 'E', 'F',
    'G',  'H', 'I', 'J', 'K', 'L', 'M',  'N', 'O', 'P', 'Q', 'R',  'S', 'T', 'U', 'V',
    'W',  'X', 'Y', 'Z', '+', 0xB1, '-', '=', '~', '~', '~', '~',  '~', '~', '~', '~'};

// The code of every byte: 0 for bytes outside the alphabet, and for a byte
// that appears more than once, its last code.
constexpr std::array<unsigned char, 256> BuildTagCodes() {
  std::array<unsigned char, 256> codes{};
  for (size_t code = 0; code < TagAlphabet.size(); ++code) codes[TagAlphabet[code]] = static_cast<unsigned char>(code);
  return codes;
}

// Built at compile time, so it is complete before any chunk is written or read
// and never written while threads read it.
inline constexpr std::array<unsigned char, 256> TagCodes = BuildTagCodes();

struct TUnpackedTag {
  std::string Tag;
  bool HasChildren = false;
  bool HasHeaders = false;
};

// The tag word of a 5-byte tag with the two presence flags. Raises
// EDIFFParseError when the tag is not 5 bytes long.
uint32_t PackTag(std::string_view tag, bool hasChildren, bool hasHeaders);

// The 5 bytes and two flags of any tag word; never fails.
TUnpackedTag UnpackTag(uint32_t tagWord);

}  // namespace zelnor
