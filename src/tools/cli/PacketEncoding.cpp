/*
 * Converts packet bytes to and from lines of text in hexadecimal and bit-string forms. The parsers
 * return none for a line they cannot read. The bit forms rest on BitsToBytes and BytesToBits from
 * formats.
 */
#include "tools/cli/PacketEncoding.h"

#include "formats/PacketText.h"

namespace zelnor {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HexText(std::span<const uint8_t> bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (uint8_t byte : bytes) {
    // The high nibble comes first: byte 0xA5 gives "a5".
    text += Digits[byte >> 4];
    text += Digits[byte & 0xF];
  }
  return text;
}

std::optional<std::vector<uint8_t>> ParseHexLine(std::string_view line) {
  std::vector<uint8_t> bytes;
  // -1 means no digit is waiting; otherwise this holds the first digit of the pair being read.
  int high = -1;
  for (char c : line) {
    // Blanks are skipped even inside a pair, so "a 5" gives 0xA5; a line of blanks gives no bytes
    // rather than none.
    if (IsBlank(c)) continue;
    int value = HexValue(c);
    if (value < 0) return std::nullopt;
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  // A digit left over means an odd count, e.g. "a5f" gives none.
  if (high >= 0) return std::nullopt;
  return bytes;
}

std::optional<std::vector<uint8_t>> ParseBitsLine(std::string_view line) {
  for (char c : line)
    if (c != '0' && c != '1' && !IsBlank(c)) return std::nullopt;
  // Every character is checked first, because BitsToBytes is given the whole line, blanks
  // included.
  return formats::BitsToBytes(line);
}

std::string BitsText(std::span<const uint8_t> bytes) {
  std::string text = formats::BytesToBits(bytes);
  // The guard keeps an empty packet as an empty string instead of popping from nothing.
  if (!text.empty()) text.pop_back();  // the space after the last byte
  return text;
}

}  // namespace zelnor
