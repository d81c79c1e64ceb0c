/*
 * Checks EncodeTime's byte order for time stamps and how TClientBuffer cuts appended bytes into
 * whole chunks. A chunk here is a four-byte tag, a four-byte body length from EncodeUInt32, then
 * the body. CutRequest returns an empty string until a whole chunk is in. DeclaresOversizedRequest
 * looks only at the front chunk and flags a declared length above MaxChunkBodyLength.
 */
#include "server/ports/RequestValues.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "chunks/DIFFBytes.h"
#include "chunks/DIFFLimits.h"
#include "server/ports/ClientBuffer.h"

using namespace zelnor;

namespace {

TEST(RequestValuesTest, StampsAreWrittenLeastSignificantByteFirst) {
  // 1.0 is 3FF0000000000000h.
  EXPECT_EQ(EncodeTime(1.0), std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8));
}

// Chunk('b', 3) is 11 bytes: bbbb, the length, then bbb. Cutting it at 7 leaves the length one
// byte short.
std::string Chunk(char fill, uint32_t bodyLength) {
  return std::string(4, fill) + EncodeUInt32(bodyLength) + std::string(bodyLength, fill);
}

TEST(ClientBufferTest, CutsWholeChunksByTheirLengthAndKeepsTheRest) {
  TClientBuffer buffer;
  buffer.Append(Chunk('a', 0) + Chunk('b', 3).substr(0, 7));
  EXPECT_EQ(buffer.CutRequest(), Chunk('a', 0));
  EXPECT_EQ(buffer.CutRequest(), "") << "less than the length prefix";
  buffer.Append(Chunk('b', 3).substr(7, 3));
  EXPECT_EQ(buffer.CutRequest(), "") << "the body is not all in";
  buffer.Append(Chunk('b', 3).substr(10));
  EXPECT_EQ(buffer.CutRequest(), Chunk('b', 3));
  EXPECT_EQ(buffer.Size(), 0u);
}

TEST(ClientBufferTest, ManySmallRequestsComeOutInOrderAcrossCompaction) {
  TClientBuffer buffer;
  std::string all;
  // index % 7 gives bodies of 0 to 6 bytes, so boundaries fall at many offsets and the half split
  // can end mid-chunk.
  for (int index = 0; index < 5000; ++index) all += Chunk(static_cast<char>('a' + index % 26), index % 7);
  buffer.Append(all.substr(0, all.size() / 2));
  std::string cut;
  for (std::string request; !(request = buffer.CutRequest()).empty();) cut += request;
  buffer.Append(all.substr(all.size() / 2));
  for (std::string request; !(request = buffer.CutRequest()).empty();) cut += request;
  EXPECT_EQ(cut, all);
  EXPECT_EQ(buffer.Size(), 0u);
}

TEST(ClientBufferTest, TellsARequestNoReaderAccepts) {
  TClientBuffer buffer;
  buffer.Append(Chunk('a', 1) + std::string(4, 'b') + EncodeUInt32(MaxChunkBodyLength + 1));
  EXPECT_FALSE(buffer.DeclaresOversizedRequest()) << "only the request at the front counts";
  buffer.CutRequest();
  EXPECT_TRUE(buffer.DeclaresOversizedRequest());

  TClientBuffer largest;
  largest.Append(std::string(4, 'c') + EncodeUInt32(MaxChunkBodyLength));
  EXPECT_FALSE(largest.DeclaresOversizedRequest());
}

}  // namespace
