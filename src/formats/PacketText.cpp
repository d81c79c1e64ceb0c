/*
 * Converts between bytes and packet text, writing each byte with its bit 0 first, and makes random
 * packet texts for the test tool. BitsToBytes reads back what BytesToBits and RandomPacketText
 * write, because it skips the spaces between groups.
 */
#include "formats/PacketText.h"

namespace zelnor::formats {

namespace {

constexpr int BitsPerByte = 8;

void AppendByteBits(uint8_t byte, std::string& text) {
  // The low bit comes first, so 0x05 gives "10100000".
  for (int bit = 0; bit < BitsPerByte; ++bit) text += (byte >> bit) & 1 ? '1' : '0';
}

}  // namespace

std::string RandomByteBits(TPacketRandom& random) {
  // Both bounds are inclusive, so all 256 byte values can come out.
  std::uniform_int_distribution<int> byteValue(0, 255);
  std::string text;
  AppendByteBits(static_cast<uint8_t>(byteValue(random)), text);
  return text;
}

std::string RandomPacketText(TPacketRandom& random) {
  std::string text;
  for (int group = 0; group < RandomPacketBytes; ++group) {
    // A space goes before every group except the first, so 22 groups get 21 spaces and no trailing
    // space, unlike BytesToBits.
    if (group > 0) text += ' ';
    text += RandomByteBits(random);
  }
  return text;
}

std::string BytesToBits(std::span<const uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * (BitsPerByte + 1));
  for (uint8_t byte : bytes) {
    AppendByteBits(byte, text);
    text += ' ';
  }
  return text;
}

std::vector<uint8_t> BitsToBytes(std::string_view text) {
  std::vector<uint8_t> bytes;
  uint8_t accumulator = 0;
  int bit = 0;
  for (char digit : text) {
    if (digit != '0' && digit != '1') continue;
    // The value of bit is the digit's place within the byte; a "1" in the fourth place sets 0x08.
    if (digit == '1') accumulator |= static_cast<uint8_t>(1u << bit);
    if (++bit == BitsPerByte) {
      bytes.push_back(accumulator);
      accumulator = 0;
      bit = 0;
    }
  }
  // For example, "101" gives the single byte 0x05.
  if (bit != 0) bytes.push_back(accumulator);
  return bytes;
}

std::string PacketSizeText(std::string_view text) {
  // A partly typed byte counts as whole, so "101" gives "8 bits".
  return std::to_string(BitsToBytes(text).size() * BitsPerByte) + " bits";
}

}  // namespace zelnor::formats
