#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Packet text: a byte string typed or shown as digits, eight "0" or "1" per
// byte, the byte's bit 0 first; typed into the packet test tool's window and
// read and written by zelnor's bit-string form.

namespace zelnor::formats {

// How many bytes a random packet has, the default packet length of 176 bits.
constexpr int RandomPacketBytes = 22;

// The random source of the packet test tool; every byte value is equally likely.
using TPacketRandom = std::mt19937;

// The packet text of one random byte: eight digits.
std::string RandomByteBits(TPacketRandom& random);

// RandomPacketBytes groups of RandomByteBits joined by single spaces.
std::string RandomPacketText(TPacketRandom& random);

// Each byte's eight digits followed by one space, the last one included.
std::string BytesToBits(std::span<const uint8_t> bytes);

// The bytes a packet text stands for: "0" and "1" fill bits from bit 0 up,
// any other character is skipped, and an unfinished last byte counts with
// its missing bits clear.
std::vector<uint8_t> BitsToBytes(std::string_view text);

// The size label's text for a packet text: its whole bytes in bits.
std::string PacketSizeText(std::string_view text);

}  // namespace zelnor::formats
