/*
 * Checks the DIFF wire format against fixed byte strings and against its edge cases. These cover
 * packing a five-character tag and two flags into one 32-bit word, chunks with empty, zero-filled
 * or spare parts, trailing bytes, and the deepest nesting and longest body that reading accepts.
 * Most cases save a chunk and read it back, expecting an equal chunk.
 */
#include <gtest/gtest.h>

#include "ByteStrings.h"
#include "chunks/DIFFChunks.h"

using namespace zelnor;

namespace {

const std::string ClearBytes = Hex("70 A5 A7 AD 00 00 00 00");
// An OKOK. chunk with one header, Status, holding four 00h bytes. Body 26 is the block length word
// plus a block of 22: the count word, 4 plus 6 for the name and 4 plus 4 for the value.
const std::string OkokBytes = Hex(
    "A1 24 4A 3E 1A 00 00 00 16 00 00 00 01 00 00 00 06 00 00 00 53 74 61 74 75 73 04 00 00 00 00 00 00 00");
// An RDATA chunk with one CLEAR child and payload AB. Body 18 is the list length word, the list of
// 12 (a count and the eight-byte child) and two payload bytes.
const std::string RdataBytes =
    Hex("AE 9D D6 6A 12 00 00 00 0C 00 00 00 01 00 00 00 70 A5 A7 AD 00 00 00 00 41 42");

std::unique_ptr<TDIFFChunk> Tagged(std::string_view tag) {
  auto chunk = TDIFFChunk::Create();
  chunk->SetTag(tag);
  return chunk;
}

TEST(WorkedExamples, SerialiseToTheGivenBytes) {
  EXPECT_EQ(Tagged("CLEAR")->SaveToString(), ClearBytes);

  auto okok = Tagged("OKOK.");
  okok->AddHeader("Status", std::string(4, '\0'));
  EXPECT_EQ(okok->SaveToString(), OkokBytes);

  auto rdata = Tagged("RDATA");
  rdata->AddChunk(Tagged("CLEAR"));
  rdata->Payload() = "AB";
  EXPECT_EQ(rdata->SaveToString(), RdataBytes);
}

TEST(WorkedExamples, ReadBackToTheSameContent) {
  auto clear = TDIFFChunk::CreateFromString(ClearBytes);
  EXPECT_EQ(clear->Tag(), "CLEAR");
  EXPECT_TRUE(clear->Headers().empty());
  EXPECT_TRUE(clear->Chunks().empty());
  EXPECT_TRUE(clear->Payload().empty());

  auto okok = TDIFFChunk::CreateFromString(OkokBytes);
  EXPECT_EQ(okok->Tag(), "OKOK.");
  EXPECT_EQ(okok->Headers(), (THeaderEntries{{"Status", std::string(4, '\0')}}));
  EXPECT_TRUE(okok->Chunks().empty());
  EXPECT_TRUE(okok->Payload().empty());

  auto rdata = TDIFFChunk::CreateFromString(RdataBytes);
  EXPECT_EQ(rdata->Tag(), "RDATA");
  EXPECT_TRUE(rdata->Headers().empty());
  ASSERT_EQ(rdata->Chunks().size(), 1u);
  EXPECT_EQ(*rdata->Chunks()[0], *clear);
  EXPECT_EQ(rdata->Payload(), "AB");
}

TEST(TagWord, PacksTheWorkedExampleTags) {
  // The second argument sets bit 2 (children) and the third sets bit 1 (headers): 0x6AD69DAE is
  // RdataWord plus 2.
  EXPECT_EQ(PackTag("CLEAR", false, false), 0xADA7A570u);
  EXPECT_EQ(PackTag("OKOK.", false, true), 0x3E4A24A1u);
  EXPECT_EQ(PackTag("RDATA", true, false), 0x6AD69DAEu);
}

TEST(TagWord, EveryAlphabetByteSurvivesARoundTrip) {
  // Codes 56 to 63 all stand for the same byte, so only codes 0 to 56 are distinct. Packing that
  // byte gives 63, which unpacks back to it.
  for (size_t code = 0; code < 57; ++code) {
    const std::string tag(TagLength, static_cast<char>(TagAlphabet[code]));
    EXPECT_EQ(UnpackTag(PackTag(tag, false, false)).Tag, tag) << "code " << code;
  }
}

TEST(TagWord, TildeTakesTheLastOfItsCodes) {
  EXPECT_EQ(TagCodes[0x7E], 63);
  for (uint32_t code = 56; code < 64; ++code) EXPECT_EQ(TagAlphabet[code], 0x7E);
}

TEST(TagWord, BytesOutsideTheAlphabetBecomeZero) {
  const std::string tag = Hex("61 62 7E 64 65");
  // Only the third byte, '~', is in the alphabet. It packs to code 63 at bit 2 + 2·6, because the
  // flags take bits 0 and 1 and each tag byte takes six bits.
  EXPECT_EQ(PackTag(tag, false, false), 63u << (2 + 2 * 6));
  auto chunk = Tagged(tag);
  // Unknown bytes pack to code 0, which reads back as 00h.
  EXPECT_EQ(TDIFFChunk::CreateFromString(chunk->SaveToString())->Tag(), Hex("00 00 7E 00 00"));
}

TEST(TagWord, ExtremeWordsDecode) {
  TUnpackedTag zero = UnpackTag(0);
  EXPECT_EQ(zero.Tag, ZeroTag);
  EXPECT_FALSE(zero.HasHeaders);
  EXPECT_FALSE(zero.HasChildren);

  TUnpackedTag ones = UnpackTag(0xFFFFFFFF);
  EXPECT_EQ(ones.Tag, "~~~~~");
  EXPECT_TRUE(ones.HasHeaders);
  EXPECT_TRUE(ones.HasChildren);
}

TEST(TagWord, PackingRejectsOtherLengths) {
  try {
    PackTag("ABCD", false, false);
    FAIL() << "no error";
  } catch (const EDIFFParseError& error) {
    EXPECT_EQ(error.Message(), "DIFF tag must be 5 characters; cannot pack from 4-char string \"ABCD\".");
  }
  EXPECT_THROW(PackTag("ABCDEF", false, false), EDIFFParseError);
}

TEST(Writing, AFreshChunkIsEightZeroBytes) {
  auto chunk = TDIFFChunk::Create();
  // A default chunk has the zero tag, no flags and an empty body, so all that remains is a zero
  // tag word and a zero length.
  EXPECT_EQ(chunk->SaveToString(), std::string(8, '\0'));
  EXPECT_EQ(*TDIFFChunk::CreateFromString(std::string(8, '\0')), *chunk);
}

TEST(Writing, EmptyNameAndValueAreEightZeroBytesOfLengths) {
  auto chunk = Tagged("CLEAR");
  chunk->AddHeader("", "");
  const std::string bytes = chunk->SaveToString();
  // An empty name and value still write their two zero length words, so the header block is 12
  // bytes: the count plus 8.
  EXPECT_EQ(bytes, Word(ClearWord | HeadersBit) + Word(16) + Word(12) + Word(1) + std::string(8, '\0'));
  EXPECT_EQ(*TDIFFChunk::CreateFromString(bytes), *chunk);
}

TEST(Writing, ZeroBytesEverywhereRoundTrip) {
  auto chunk = Tagged(std::string_view("A\0B\0C", 5));
  chunk->AddHeader(std::string("n\0m", 3), std::string("\0\0v", 3));
  chunk->NewChunk().Payload() = std::string(3, '\0');
  chunk->Payload() = std::string("p\0q", 3);
  auto copy = TDIFFChunk::CreateFromString(chunk->SaveToString());
  EXPECT_EQ(*copy, *chunk);
}

TEST(Reading, BytesAfterTheChunkAreIgnored) {
  auto chunk = TDIFFChunk::CreateFromString(RdataBytes + "trailing");
  EXPECT_EQ(chunk->SaveToString(), RdataBytes);
}

TEST(Reading, EmptyBlocksAndUnusedBytesAreAccepted) {
  // Header block with count 0 and two spare bytes; chunk list with count 0
  // and one spare byte; then the payload.
  const std::string bytes = Word(ClearWord | HeadersBit | ChildrenBit) + Word(6 + 4 + 5 + 4 + 2) + Word(6) +
                            Word(0) + "xx" + Word(5) + Word(0) + "y" + "PL";
  auto chunk = TDIFFChunk::CreateFromString(bytes);
  EXPECT_TRUE(chunk->Headers().empty());
  EXPECT_TRUE(chunk->Chunks().empty());
  EXPECT_EQ(chunk->Payload(), "PL");
  // Saving writes no empty block and no spare bytes, so both flags are cleared and only the
  // payload remains.
  EXPECT_EQ(chunk->SaveToString(), Word(ClearWord) + Word(2) + "PL");
}

TEST(Reading, UnusedBytesAfterTheLastEntryAndChildAreIgnored) {
  const std::string header = Word(1) + "N" + Word(1) + "V";
  const std::string bytes = Word(RdataWord | HeadersBit | ChildrenBit) +
                            Word(4 + 4 + 10 + 3 + 4 + 4 + 8 + 2) + Word(4 + 10 + 3) + Word(1) + header + "zzz" +
                            Word(4 + 8 + 2) + Word(1) + ClearBytes + "ww";
  // Header block 17 is the count, a 10-byte entry and three spare bytes. List 14 is the count, the
  // eight-byte child and two spare bytes. The spare bytes do not become payload.
  auto chunk = TDIFFChunk::CreateFromString(bytes);
  EXPECT_EQ(chunk->Headers(), (THeaderEntries{{"N", "V"}}));
  ASSERT_EQ(chunk->Chunks().size(), 1u);
  EXPECT_EQ(chunk->Chunks()[0]->Tag(), "CLEAR");
  EXPECT_TRUE(chunk->Payload().empty());
}

TEST(Reading, DeepestAcceptedNestingRoundTrips) {
  auto top = TDIFFChunk::Create();
  TDIFFChunk* deepest = top.get();
  for (uint32_t level = 0; level < MaxChunkNesting; ++level) deepest = &deepest->NewChunk();
  deepest->Payload() = "bottom";
  auto copy = TDIFFChunk::CreateFromString(top->SaveToString());
  EXPECT_EQ(*copy, *top);
}

TEST(Reading, BodyOfTheLargestAcceptedLengthLoads) {
  const std::string bytes = Word(ClearWord) + Word(MaxChunkBodyLength) + std::string(MaxChunkBodyLength, 'p');
  EXPECT_EQ(TDIFFChunk::CreateFromString(bytes)->Payload().size(), MaxChunkBodyLength);
}

}  // namespace
