/*
 * Checks the header integer coding: EncodeInt32 writes four bytes least significant first, two's
 * complement for negatives, and DecodeInt32 reads shorter values unsigned (one byte 0xFF is 255),
 * empty as 0, and ignores bytes past the fourth.
 */
#include "client/api/HeaderInts.h"

#include <gtest/gtest.h>

#include "ApiTestSupport.h"

namespace {

TEST(HeaderInts, EncodeWritesFourBytesLeastSignificantFirst) {
  EXPECT_EQ(EncodeInt32(176), Bytes({0xB0, 0, 0, 0}));
  EXPECT_EQ(EncodeInt32(-2), Bytes({0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(HeaderInts, DecodeReadsByLength) {
  struct TCase {
    std::string Value;
    int32_t Expected;
  };
  const TCase cases[] = {
      {"", 0},
      {Bytes({0xFF}), 255},
      {Bytes({0x10, 0x00}), 16},
      {Bytes({0xFF, 0xFF}), 65535},
      {Bytes({0x40, 0x42, 0x0F}), 1000000},
      {Bytes({0xFE, 0xFF, 0xFF, 0xFF}), -2},
      {Bytes({0x64, 0, 0, 0, 0x99}), 100},
  };
  for (const TCase& item : cases) EXPECT_EQ(DecodeInt32(item.Value), item.Expected) << item.Value.size();
}

}  // namespace
