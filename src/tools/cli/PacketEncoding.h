#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelnor {

// Packets as lines of text, both ways.

// Two lower-case hexadecimal digits per byte, nothing between them.
std::string HexText(std::span<const uint8_t> bytes);

// The bytes a line of hexadecimal digit pairs stands for; blanks between
// the digits are allowed. None when any other character is there or the
// digits are odd in number.
std::optional<std::vector<uint8_t>> ParseHexLine(std::string_view line);

// The bytes a bit string stands for: "0" and "1", each byte's bit 0 first
// (as the packet test tool shows them), blanks allowed anywhere; an
// unfinished last byte has its missing bits clear. None when any other
// character is there.
std::optional<std::vector<uint8_t>> ParseBitsLine(std::string_view line);

// A bit string of the bytes: eight digits per byte, bit 0 first, the bytes
// parted by single spaces.
std::string BitsText(std::span<const uint8_t> bytes);

}  // namespace zelnor
