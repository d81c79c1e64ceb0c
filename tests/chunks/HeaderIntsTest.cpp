/*
 * Checks the conversion between 32-bit signed integers and the little-endian byte strings that
 * header values hold.
 */
#include "chunks/HeaderInts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

using namespace zelnor;

namespace {

using namespace std::string_view_literals;

TEST(HeaderInts, EncodeWritesFourBytesLeastSignificantFirst) {
  EXPECT_EQ(EncodeInt32(176), "\xB0\x00\x00\x00"sv);
  EXPECT_EQ(EncodeInt32(22), "\x16\x00\x00\x00"sv);
  EXPECT_EQ(EncodeInt32(-2), "\xFE\xFF\xFF\xFF"sv);
}

TEST(HeaderInts, DecodeReadsByLength) {
  struct TCase {
    std::string_view Value;
    int32_t Expected;
  };
  // Up to four bytes are read least significant first and zero-extended, so three FFh bytes give
  // 16777215. Bytes past the fourth are ignored, and an empty value gives 0.
  const TCase cases[] = {
      {""sv, 0},
      {"\xFF"sv, 255},
      {"\x10\x00"sv, 16},
      {"\x00\x01"sv, 256},
      {"\xFF\xFF"sv, 65535},
      {"\x40\x42\x0F"sv, 1000000},
      {"\xFF\xFF\xFF"sv, 16777215},
      {"\xFE\xFF\xFF\xFF"sv, -2},
      {"\x00\x00\x00\x80"sv, INT32_MIN},
      {"\x64\x00\x00\x00\x99"sv, 100},
      {"\x01\x02\x03\x04\x7F\x7F"sv, 0x04030201},
  };
  for (const TCase& item : cases) EXPECT_EQ(DecodeInt32(item.Value), item.Expected) << item.Value.size() << " bytes";
}

}  // namespace
