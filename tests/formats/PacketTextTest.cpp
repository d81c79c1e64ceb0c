/*
 * Checks the text form of packets against its byte form. BitsToBytes reads '0' and '1' digits bit
 * zero first, eight to a byte, and skips every other character. BytesToBits writes the reverse
 * with a space after each byte, and a seeded round trip shows the two undo each other.
 * PacketSizeText rounds the digits up to whole bytes, and the random generators are checked for
 * their layout and for reaching all 256 byte values.
 */
#include <gtest/gtest.h>

#include <set>

#include "formats/PacketText.h"

using namespace zelnor;

namespace {

using namespace zelnor::formats;

using TBytes = std::vector<uint8_t>;

// One BitsToBytes case: the input text, the bytes it must give, and a name that labels the test.
struct TBitsCase {
  const char* Name;
  std::string Text;
  TBytes Bytes;
};

// gtest finds this overload when it prints the parameter, so a failing case shows its name rather
// than its bytes.
void PrintTo(const TBitsCase& bitsCase, std::ostream* out) {
  *out << bitsCase.Name;
}

class BitsToBytesTest : public testing::TestWithParam<TBitsCase> {};

TEST_P(BitsToBytesTest, ReadsDigitsFromBitZeroUpAndSkipsEverythingElse) {
  EXPECT_EQ(BitsToBytes(GetParam().Text), GetParam().Bytes);
}

// Worked case: in "1a2 b0x-1\t1" only the digits 1, 0, 1, 1 count, setting bits 0, 2 and 3 for
// 0b1101; a trailing partial byte still yields a byte, so "0000000011" gives 0 then 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, BitsToBytesTest,
    testing::Values(TBitsCase{"FirstDigitIsBitZero", "10000000", {1}},
                    TBitsCase{"EighthDigitIsBitSeven", "00000001", {128}},
                    TBitsCase{"LoneDigitMakesAWholeByte", "1", {1}},
                    TBitsCase{"UnfinishedByteKeepsItsDigits", "0000000011", {0, 3}},
                    TBitsCase{"SpaceConsumesNoBit", "11111111 1", {255, 1}},
                    TBitsCase{"OtherCharactersConsumeNoBit", "1a2 b0x-1\t1", {0b1101}},
                    TBitsCase{"SpaceInsideAByte", "1010 1010", {0x55}},
                    TBitsCase{"EmptyText", "", {}},
                    TBitsCase{"NoDigitsAtAll", "  abc 234 ", {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Bit zero is written first, so 0x80 comes out as seven zeros followed by a one.
TEST(BytesToBits, WritesEachByteBitZeroFirstWithATrailingSpace) {
  EXPECT_EQ(BytesToBits(TBytes{1}), "10000000 ");
  EXPECT_EQ(BytesToBits(TBytes{0x80, 0xFF, 0x00}), "00000001 11111111 00000000 ");
  EXPECT_EQ(BytesToBits(TBytes{}), "");
}

TEST(BytesToBits, BitsToBytesGivesTheBytesBack) {
  // The fixed seed makes the 200 rounds, of lengths 0 to 300, the same on every run.
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> length(0, 300);
  std::uniform_int_distribution<int> byteValue(0, 255);
  for (int round = 0; round < 200; ++round) {
    TBytes bytes(static_cast<size_t>(length(random)));
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(byteValue(random));
    // ASSERT stops at the first length that fails to survive the round trip and reports it.
    ASSERT_EQ(BitsToBytes(BytesToBits(bytes)), bytes) << "length " << bytes.size();
  }
}

struct TSizeCase {
  const char* Name;
  std::string Text;
  std::string Label;
};

void PrintTo(const TSizeCase& sizeCase, std::ostream* out) {
  *out << sizeCase.Name;
}

class PacketSizeTextTest : public testing::TestWithParam<TSizeCase> {};

TEST_P(PacketSizeTextTest, CountsWholeBytesInBits) {
  EXPECT_EQ(PacketSizeText(GetParam().Text), GetParam().Label);
}

// Nine digits start a second byte, so they count as 16 bits; text with no digits counts as 0.
INSTANTIATE_TEST_SUITE_P(Cases, PacketSizeTextTest,
                         testing::Values(TSizeCase{"Empty", "", "0 bits"},
                                         TSizeCase{"NoDigits", "hello", "0 bits"},
                                         TSizeCase{"EightDigits", "01010101", "8 bits"},
                                         TSizeCase{"NineDigitsMakeTwoBytes", "010101010", "16 bits"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(RandomPacketText, HasTwentyTwoGroupsOfEightDigitsBetweenSingleSpaces) {
  TPacketRandom random(7);
  std::string text = RandomPacketText(random);
  // Twenty-two groups of eight digits and 21 spaces between them make 22 * 9 - 1 = 197 characters,
  // with the space at every index where i % 9 == 8.
  ASSERT_EQ(text.size(), 22u * 9 - 1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (i % 9 == 8)
      EXPECT_EQ(text[i], ' ') << "at " << i;
    else
      EXPECT_TRUE(text[i] == '0' || text[i] == '1') << "at " << i;
  }
  // 22 whole bytes of eight bits give 176.
  EXPECT_EQ(PacketSizeText(text), "176 bits");
}

TEST(RandomByteBits, ReachesEveryByteValue) {
  TPacketRandom random(11);
  std::set<uint8_t> seen;
  // The loop stops as soon as all 256 values are seen; the cap of 20000 draws ends it if some
  // value never comes.
  for (int draw = 0; draw < 20000 && seen.size() < 256; ++draw) {
    std::string bits = RandomByteBits(random);
    ASSERT_EQ(bits.size(), 8u);
    TBytes byte = BitsToBytes(bits);
    ASSERT_EQ(byte.size(), 1u);
    seen.insert(byte[0]);
  }
  EXPECT_EQ(seen.size(), 256u);
}

}  // namespace
