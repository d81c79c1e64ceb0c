/*
 * Feeds malformed chunks to the reader and checks each failure's exact message. It also checks
 * that a failed load leaves the target chunk's saved bytes unchanged and a stream's position where
 * it started, and that the bounds on body length, nesting depth and chunks per read hold. The
 * table cases run once from a string and once from a stream positioned after two leading bytes.
 * Messages end with a suffix naming the chunk being loaded, except when that chunk's eight-byte
 * prefix could not be read.
 */
#include <gtest/gtest.h>

#include "ByteStrings.h"
#include "chunks/DIFFChunks.h"

using namespace zelnor;

namespace {

struct TReadFailure {
  const char* Name;
  std::string Bytes;
  std::string Message;
};

// The suffix carried by each failure inside a chunk's body, naming that chunk's tag.
std::string During(const std::string& tag) { return " (During load of " + tag + " chunk.)"; }

const std::string ClearBytes = Word(ClearWord) + Word(0);

// Each length counts the bytes after its own word. In ValueBeyondTheBlock, the block of 15 is the
// count 4, the name 4 plus 1 and the value length 4, leaving 2 of the 3 claimed value bytes.
// Children are read only from the rest of the list, so a missing second child, a cut-off child or
// a child body reaching past the list fails as that child's own prefix or payload.
const TReadFailure ReadFailures[] = {
    {"Empty", "", "Error loading DIFF chunk: only 0 bytes were available."},
    {"ThreeBytes", Hex("70 A5 A7"), "Error loading DIFF chunk: only 3 bytes were available."},
    {"BodyBeyondTheString", Word(ClearWord) + Word(5),
     "Claimed payload was 5 bytes, but only 0 bytes were available." + During("CLEAR")},
    {"BodyLengthAllOnes", Word(0) + Word(0xFFFFFFFF) + std::string(12, 'x'),
     "Claimed payload was 4294967295 bytes, but only 12 bytes were available." + During(ZeroTag)},
    {"HeaderBlockMissing", Word(ClearWord | HeadersBit) + Word(7) + std::string(7, 'x'),
     "Chunk claimed to have a header, but only 7 bytes were available." + During("CLEAR")},
    {"HeaderBlockBeyondTheBody", Word(ClearWord | HeadersBit) + Word(8) + Word(5) + Word(0),
     "Claimed header was 5 bytes, but only 4 bytes were available." + During("CLEAR")},
    {"HeaderBlockShorterThanItsCount", Word(ClearWord | HeadersBit) + Word(8) + Word(3) + "abcd",
     "Claimed header was 3 bytes, too short for its 4-byte count." + During("CLEAR")},
    {"NameLengthCutOff", Word(ClearWord | HeadersBit) + Word(10) + Word(6) + Word(1) + "ab",
     "Header name length needs 4 bytes, but only 2 bytes were available in the header." + During("CLEAR")},
    {"NameBeyondTheBlock", Word(ClearWord | HeadersBit) + Word(15) + Word(11) + Word(1) + Word(5) + "abc",
     "Claimed header name was 5 bytes, but only 3 bytes were available in the header." + During("CLEAR")},
    {"ValueLengthCutOff", Word(ClearWord | HeadersBit) + Word(16) + Word(12) + Word(1) + Word(1) + "N" + "abc",
     "Header data length needs 4 bytes, but only 3 bytes were available in the header." + During("CLEAR")},
    {"ValueBeyondTheBlock",
     Word(ClearWord | HeadersBit) + Word(19) + Word(15) + Word(1) + Word(1) + "N" + Word(3) + "vv",
     "Claimed header data was 3 bytes, but only 2 bytes were available in the header." + During("CLEAR")},
    {"MoreHeadersThanEntries",
     Word(ClearWord | HeadersBit) + Word(18) + Word(14) + Word(2) + Word(1) + "N" + Word(1) + "V",
     "Header name length needs 4 bytes, but only 0 bytes were available in the header." + During("CLEAR")},
    {"ChunkListMissing", Word(RdataWord | ChildrenBit) + Word(5) + std::string(5, 'x'),
     "Chunk claimed to have a chunk list, but only 5 bytes were available." + During("RDATA")},
    {"ChunkListBeyondTheBody", Word(RdataWord | ChildrenBit) + Word(8) + Word(9) + Word(0),
     "Claimed chunk list was 9 bytes, but only 4 bytes were available." + During("RDATA")},
    {"ChunkListShorterThanItsCount", Word(RdataWord | ChildrenBit) + Word(8) + Word(2) + "abcd",
     "Claimed chunk list was 2 bytes, too short for its 4-byte count." + During("RDATA")},
    {"MoreChildrenThanPresent", Word(RdataWord | ChildrenBit) + Word(16) + Word(12) + Word(2) + ClearBytes,
     "Error loading DIFF chunk: only 0 bytes were available."},
    {"ChildCutShort", Word(RdataWord | ChildrenBit) + Word(13) + Word(9) + Word(1) + ClearBytes.substr(0, 5),
     "Error loading DIFF chunk: only 5 bytes were available."},
    // The child must not reach into the parent's payload behind the list.
    {"ChildBodyBeyondTheList",
     Word(RdataWord | ChildrenBit) + Word(18 + 4) + Word(14) + Word(1) + Word(ClearWord) + Word(5) + "ab" + "cdef",
     "Claimed payload was 5 bytes, but only 2 bytes were available." + During("CLEAR")},
    {"HeaderCheckedBeforeTheList", Word(RdataWord | HeadersBit | ChildrenBit) + Word(8) + Word(3) + Word(0),
     "Claimed header was 3 bytes, too short for its 4-byte count." + During("RDATA")},
    {"ChildHeaderFailureNamesTheChild",
     Word(RdataWord | ChildrenBit) + Word(8 + 8 + 3) + Word(4 + 8 + 3) + Word(1) + Word(ClearWord | HeadersBit) +
         Word(3) + "abc",
     "Chunk claimed to have a header, but only 3 bytes were available." + During("CLEAR")},
};

class ReadFailure : public testing::TestWithParam<TReadFailure> {
protected:
  // A chunk with something in every member, to show that a failed read keeps it.
  static std::unique_ptr<TDIFFChunk> Filled() {
    auto chunk = TDIFFChunk::Create();
    chunk->SetTag("OKOK.");
    chunk->AddHeader("Status", "ok");
    chunk->NewChunk().Payload() = "child";
    chunk->Payload() = "payload";
    return chunk;
  }
};

TEST_P(ReadFailure, FromAStringRaisesItsMessageAndKeepsTheChunk) {
  auto chunk = Filled();
  // The saved bytes stand for the whole chunk, so comparing them before and after the load catches
  // any change.
  const std::string before = chunk->SaveToString();
  try {
    chunk->LoadFromString(GetParam().Bytes);
    FAIL() << "no error";
  } catch (const EDIFFBufferError& error) {
    EXPECT_EQ(error.Message(), GetParam().Message);
  }
  EXPECT_EQ(chunk->SaveToString(), before);
  EXPECT_THROW(TDIFFChunk::CreateFromString(GetParam().Bytes), EDIFFBufferError);
}

TEST_P(ReadFailure, FromAStreamRaisesItsMessageAndKeepsThePosition) {
  // Two leading bytes make position 2 the start, so a rewind to 0 or a read from the front would
  // be caught.
  TMemoryStream stream("ab" + GetParam().Bytes);
  stream.SetPosition(2);
  auto chunk = Filled();
  const std::string before = chunk->SaveToString();
  try {
    chunk->LoadFromStream(stream);
    FAIL() << "no error";
  } catch (const EDIFFBufferError& error) {
    EXPECT_EQ(error.Message(), GetParam().Message);
  }
  EXPECT_EQ(stream.Position(), 2u);
  EXPECT_EQ(chunk->SaveToString(), before);
  // CreateFromStream must fail the same way and also rewind.
  EXPECT_THROW(TDIFFChunk::CreateFromStream(stream), EDIFFBufferError);
  EXPECT_EQ(stream.Position(), 2u);
}

// Each case's test name is its Name field.
INSTANTIATE_TEST_SUITE_P(Chunks, ReadFailure, testing::ValuesIn(ReadFailures),
                         [](const testing::TestParamInfo<TReadFailure>& info) { return info.param.Name; });

void ExpectBufferError(std::string_view bytes, const std::string& message) {
  try {
    TDIFFChunk::CreateFromString(bytes);
    FAIL() << "no error";
  } catch (const EDIFFBufferError& error) {
    EXPECT_EQ(error.Message(), message);
  }
}

TEST(ReadBounds, BodyLongerThanTheBoundFails) {
  const uint32_t tooLong = MaxChunkBodyLength + 1;
  // All the claimed bytes are present, so the bound fails rather than a shortage of bytes.
  const std::string bytes = Word(ClearWord) + Word(tooLong) + std::string(tooLong, 'p');
  ExpectBufferError(bytes, "Claimed payload was 67108865 bytes, more than the limit of 67108864 bytes." +
                               During("CLEAR"));
}

TEST(ReadBounds, NestingDeeperThanTheBoundFails) {
  auto top = TDIFFChunk::Create();
  TDIFFChunk* deepest = top.get();
  for (uint32_t level = 0; level < MaxChunkNesting; ++level) deepest = &deepest->NewChunk();
  deepest->SetTag("DEEP.");
  // Adds one more level under the MaxChunkNesting-th child. The error names DEEP., the chunk whose
  // child would pass the bound.
  deepest->NewChunk();
  ExpectBufferError(top->SaveToString(), "Child chunks nested more than 64 levels deep." + During("DEEP."));
}

// A tree of the top chunk and count children, each child tagged "KID..".
std::string TopWithChildren(uint32_t count) {
  auto top = TDIFFChunk::Create();
  top->SetTag("MANY.");
  // Each child is a bare chunk tagged KID.., so each one adds one chunk toward MaxChunksPerRead.
  for (uint32_t index = 0; index < count; ++index) top->NewChunk().SetTag("KID..");
  return top->SaveToString();
}

TEST(ReadBounds, ChunksPerReadStopAtTheBound) {
  // The top chunk counts too: it and MaxChunksPerRead - 1 children are read.
  auto read = TDIFFChunk::CreateFromString(TopWithChildren(MaxChunksPerRead - 1));
  EXPECT_EQ(read->Chunks().size(), MaxChunksPerRead - 1);
  // One more child makes MaxChunksPerRead + 1 chunks, so the read fails while on a KID.. child.
  ExpectBufferError(TopWithChildren(MaxChunksPerRead), "More than 65536 chunks in one message." + During("KID.."));
}

TEST(ReadBounds, HugeDeclaredCountsFailWithoutReservingForThem) {
  // Reserving for four billion entries would fail, or abort under ASan,
  // before the real error is found.
  ExpectBufferError(Word(ClearWord | HeadersBit) + Word(8) + Word(4) + Word(0xFFFFFFFF),
                    "Header name length needs 4 bytes, but only 0 bytes were available in the header." +
                        During("CLEAR"));
  // A list of 4 bytes holds only its count, so the first child's prefix finds 0 bytes, and the
  // message has no tag suffix.
  ExpectBufferError(Word(ClearWord | ChildrenBit) + Word(8) + Word(4) + Word(0xFFFFFFFF),
                    "Error loading DIFF chunk: only 0 bytes were available.");
}

}  // namespace
