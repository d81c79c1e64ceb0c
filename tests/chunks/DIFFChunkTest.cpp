/*
 * Exercises the chunk tree of the DIFF format through its public calls: headers as an ordered list
 * that allows duplicates, a five-character tag, owned child chunks, and loading and saving through
 * strings, streams and a buffer that collects incoming bytes. Expected bytes are built from 32-bit
 * little-endian words: the packed tag word with its flag bits, then the body length, then, for a
 * chunk with children, a list length and a count ahead of the children. Failed loads are checked
 * to leave the chunk and the stream position as they were.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ByteStrings.h"
#include "chunks/DIFFChunks.h"

using namespace zelnor;

namespace {

// An unflagged CLEAR chunk with an empty body: its tag word and a body length of 0, eight bytes in
// all.
const std::string ClearBytes = Word(ClearWord) + Word(0);

std::unique_ptr<TDIFFChunk> Tagged(std::string_view tag) {
  auto chunk = TDIFFChunk::Create();
  chunk->SetTag(tag);
  return chunk;
}

std::vector<std::string> Names(const TDIFFChunk& chunk) {
  std::vector<std::string> names;
  for (const THeaderEntry& header : chunk.Headers()) names.push_back(header.Name);
  return names;
}

// AddHeader returns the new entry's index and keeps duplicates in order. Lookups return the first
// match, but DeleteHeader drops every entry with the name, so both Time entries go.
TEST(Headers, DuplicatesKeepTheirOrderAndTheFirstIsFound) {
  auto chunk = Tagged("OKOK.");
  EXPECT_EQ(chunk->AddHeader("Time", "1"), 0u);
  EXPECT_EQ(chunk->AddHeader("Status", "2"), 1u);
  EXPECT_EQ(chunk->AddHeader("Time", "3"), 2u);
  chunk->AddHeader("Len", "4");

  auto copy = TDIFFChunk::CreateFromString(chunk->SaveToString());
  EXPECT_EQ(copy->Headers(), chunk->Headers());
  ASSERT_NE(copy->FindHeader("Time"), nullptr);
  EXPECT_EQ(copy->FindHeader("Time"), &copy->Headers()[0]);
  EXPECT_EQ(copy->GetHeader("Time"), "1");

  copy->DeleteHeader("Time");
  EXPECT_EQ(Names(*copy), (std::vector<std::string>{"Status", "Len"}));
  EXPECT_EQ(copy->FindHeader("Time"), nullptr);
}

// Names are compared case-sensitively and over their full length, so a trailing 00h byte gives no
// match. A missing name reads as an empty value, and deleting it changes nothing.
TEST(Headers, MissingAndCaseDifferingNamesGiveNothing) {
  auto chunk = Tagged("OKOK.");
  chunk->AddHeader("Time", "t");
  chunk->AddHeader("Empty", "");
  EXPECT_EQ(chunk->FindHeader("time"), nullptr);
  EXPECT_EQ(chunk->GetHeader("time"), "");
  EXPECT_EQ(chunk->GetHeader("Absent"), "");
  EXPECT_NE(chunk->FindHeader("Empty"), nullptr);
  EXPECT_EQ(chunk->FindHeader(std::string_view("Time\0", 5)), nullptr);
  chunk->DeleteHeader("Absent");
  EXPECT_EQ(chunk->Headers().size(), 2u);
}

// A tag of any length other than five throws EDIFFParseError, and the old tag stays.
TEST(Tag, SetTagRejectsOtherLengthsAndKeepsTheTag) {
  auto chunk = Tagged("CLEAR");
  try {
    chunk->SetTag("ABCD");
    FAIL() << "no error";
  } catch (const EDIFFParseError& error) {
    EXPECT_EQ(error.Message(), "DIFF tag must be 5 characters; cannot set to 4-char string \"ABCD\".");
  }
  EXPECT_THROW(chunk->SetTag(""), EDIFFParseError);
  EXPECT_THROW(chunk->SetTag("ABCDEF"), EDIFFParseError);
  EXPECT_EQ(chunk->Tag(), "CLEAR");
}

// NewChunk appends a default chunk and returns a reference to it. AddChunk returns the index it
// used, which is 2 after two children.
TEST(Children, NewChunkIsTheLastChildWithAZeroTag) {
  auto chunk = Tagged("RDATA");
  chunk->AddChunk(Tagged("CLEAR"));
  TDIFFChunk& added = chunk->NewChunk();
  ASSERT_EQ(chunk->Chunks().size(), 2u);
  EXPECT_EQ(chunk->Chunks().back().get(), &added);
  EXPECT_EQ(added.Tag(), ZeroTag);
  EXPECT_EQ(chunk->AddChunk(TDIFFChunk::Create()), 2u);
}

TEST(Children, AddChunkRejectsNone) {
  auto chunk = Tagged("RDATA");
  EXPECT_THROW(chunk->AddChunk(nullptr), std::invalid_argument);
  EXPECT_TRUE(chunk->Chunks().empty());
}

TEST(Children, ThreeLevelsSetTheChildFlagOnBothOuterLevels) {
  auto top = Tagged("RDATA");
  TDIFFChunk& middle = top->NewChunk();
  middle.SetTag("WDATA");
  middle.NewChunk().SetTag("CLEAR");
  const std::string bytes = top->SaveToString();
  // Body 32 is the list length word plus 28. The 28 is the count word plus the 24-byte middle
  // chunk, whose own body of 16 is 4 plus its list of 12 (a count and the 8-byte leaf). The leaf
  // has no children, so its word carries no flag.
  EXPECT_EQ(bytes, Word(RdataWord | ChildrenBit) + Word(32) + Word(28) + Word(1) + Word(PackTag("WDATA", true, false)) +
                       Word(16) + Word(12) + Word(1) + ClearBytes);
  EXPECT_EQ(*TDIFFChunk::CreateFromString(bytes), *top);
}

// Records the order in which chunks go.
struct TTracedChunk : TDIFFChunk {
  TTracedChunk(std::vector<std::string>& log, std::string name) : FLog(log), FName(std::move(name)) {}
  // The destructor body runs before the base class destroys the children, so each chunk logs
  // itself ahead of its subtree and siblings follow in list order.
  ~TTracedChunk() override { FLog.push_back(FName); }
  std::vector<std::string>& FLog;
  std::string FName;
};

TEST(Children, DestroyingTheTopDestroysTheTreeInListOrder) {
  std::vector<std::string> log;
  {
    auto top = std::make_unique<TTracedChunk>(log, "top");
    auto first = std::make_unique<TTracedChunk>(log, "first");
    first->AddChunk(std::make_unique<TTracedChunk>(log, "first.child"));
    top->AddChunk(std::move(first));
    top->AddChunk(std::make_unique<TTracedChunk>(log, "second"));
  }
  EXPECT_EQ(log, (std::vector<std::string>{"top", "first", "first.child", "second"}));
}

TEST(Loading, ReplacesEverythingOnSuccessAndNothingOnFailure) {
  auto chunk = Tagged("OKOK.");
  chunk->AddHeader("Status", "x");
  chunk->NewChunk();
  chunk->Payload() = "old";

  // The list claims two children but holds only one, so the load fails, and the old tag, header,
  // child and payload must all survive.
  auto broken = Word(RdataWord | ChildrenBit) + Word(16) + Word(12) + Word(2) + ClearBytes;
  EXPECT_THROW(chunk->LoadFromString(broken), EDIFFBufferError);
  EXPECT_EQ(chunk->Tag(), "OKOK.");
  EXPECT_EQ(chunk->Headers().size(), 1u);
  EXPECT_EQ(chunk->Chunks().size(), 1u);
  EXPECT_EQ(chunk->Payload(), "old");

  chunk->LoadFromString(ClearBytes);
  EXPECT_EQ(*chunk, *Tagged("CLEAR"));
}

TEST(Loading, FromItsOwnPayload) {
  auto chunk = Tagged("RDATA");
  chunk->Payload() = Word(ClearWord) + Word(2) + "AB";
  // The argument is the chunk's own payload, so the load has to finish reading it before the
  // payload is replaced.
  chunk->LoadFromString(chunk->Payload());
  EXPECT_EQ(chunk->Tag(), "CLEAR");
  EXPECT_EQ(chunk->Payload(), "AB");
}

TEST(Streams, ReadingTwoChunksBackToBack) {
  const std::string second = Word(RdataWord) + Word(1) + "z";
  TMemoryStream stream(ClearBytes + second);
  auto first = TDIFFChunk::CreateFromStream(stream);
  EXPECT_EQ(first->Tag(), "CLEAR");
  // Each read leaves the position just past the chunk it took, ready for the next one.
  EXPECT_EQ(stream.Position(), ClearBytes.size());
  auto next = TDIFFChunk::CreateFromStream(stream);
  EXPECT_EQ(next->Payload(), "z");
  EXPECT_EQ(stream.Position(), stream.Size());
  // At the end, and beyond it, a read throws and the position stays where it was.
  EXPECT_THROW(TDIFFChunk::CreateFromStream(stream), EDIFFBufferError);
  stream.SetPosition(stream.Size() + 5);
  EXPECT_THROW(TDIFFChunk::CreateFromStream(stream), EDIFFBufferError);
  EXPECT_EQ(stream.Position(), stream.Size() + 5);
}

// A stream whose size promises more bytes than it delivers.
struct TShortStream : TMemoryStream {
  using TMemoryStream::TMemoryStream;
  // Reports 16 bytes more than the memory holds, so reads come up short even though Size promised
  // enough.
  uint64_t Size() const override { return TMemoryStream::Size() + 16; }
};

TEST(Streams, ReadingJudgesTheBytesThatArrived) {
  TShortStream cutInBody(Word(ClearWord) + Word(5) + "ab");
  try {
    TDIFFChunk::CreateFromStream(cutInBody);
    FAIL() << "no error";
  } catch (const EDIFFBufferError& error) {
    // The message counts the two body bytes that actually arrived, not what Size promised, and the
    // position goes back to the start.
    EXPECT_EQ(error.Message(), "Claimed payload was 5 bytes, but only 2 bytes were available. (During load of CLEAR chunk.)");
  }
  EXPECT_EQ(cutInBody.Position(), 0u);

  TShortStream cutInPrefix(Word(ClearWord) + "a");
  try {
    TDIFFChunk::CreateFromStream(cutInPrefix);
    FAIL() << "no error";
  } catch (const EDIFFBufferError& error) {
    EXPECT_EQ(error.Message(), "Error loading DIFF chunk: only 5 bytes were available.");
  }
  EXPECT_EQ(cutInPrefix.Position(), 0u);
}

TEST(Streams, SavingWritesAtThePosition) {
  TMemoryStream stream(std::string("0123456789ABCDEF"));
  stream.SetPosition(2);
  Tagged("CLEAR")->SaveToStream(stream);
  // The eight bytes overwrite positions 2 to 9 in place. The bytes after them are kept, and the
  // position ends at 10.
  EXPECT_EQ(stream.Bytes(), "01" + ClearBytes + "ABCDEF");
  EXPECT_EQ(stream.Position(), 10u);
}

TEST(Streams, MemoryStreamReadsWhatIsThereAndFillsGapsWithZeros) {
  TMemoryStream stream;
  stream.SetPosition(3);
  EXPECT_EQ(stream.Write("ab", 2), 2u);
  EXPECT_EQ(stream.Bytes(), std::string("\0\0\0ab", 5));
  stream.SetPosition(1);
  char read[8] = {};
  // Only four bytes remain after position 1, so Read returns 4 rather than the buffer's 8, and
  // then 0 at the end.
  EXPECT_EQ(stream.Read(read, sizeof read), 4u);
  EXPECT_EQ(std::string(read, 4), std::string("\0\0ab", 4));
  EXPECT_EQ(stream.Position(), 5u);
  EXPECT_EQ(stream.Read(read, sizeof read), 0u);
}

TEST(Splitting, OneAndAHalfChunksThenTheRest) {
  const std::string second = Word(RdataWord) + Word(3) + "xyz";
  // Nine bytes of the second chunk: its eight-byte prefix and one of its three payload bytes.
  std::string buffer = ClearBytes + second.substr(0, 9);

  auto first = ExtractChunk(buffer);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Tag(), "CLEAR");
  EXPECT_EQ(buffer, second.substr(0, 9));

  // An incomplete chunk gives null and leaves the buffer as it is, so more bytes can be appended.
  EXPECT_EQ(ExtractChunk(buffer), nullptr);
  EXPECT_EQ(buffer, second.substr(0, 9));

  buffer += second.substr(9);
  auto next = ExtractChunk(buffer);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->Payload(), "xyz");
  EXPECT_TRUE(buffer.empty());
}

TEST(Splitting, AMalformedChunkLeavesTheBufferBeforeTheError) {
  const std::string malformed = Word(ClearWord | HeadersBit) + Word(2) + "ab";
  std::string buffer = malformed + ClearBytes;
  // The malformed chunk's ten bytes are gone from the buffer after the throw, so the next chunk is
  // left at the front.
  EXPECT_THROW(ExtractChunk(buffer), EDIFFBufferError);
  EXPECT_EQ(buffer, ClearBytes);
}

TEST(Splitting, CutsOnlyWholeChunksWithoutLookingAtTheTag) {
  // The tag is four FFh bytes and the body length is 2, so a whole chunk is 10 bytes. With 7
  // bytes, and then with 9, nothing is cut.
  std::string buffer = Hex("FF FF FF FF 02 00 00");
  EXPECT_EQ(SplitChunk(buffer), "");
  buffer += Hex("00 61");
  EXPECT_EQ(SplitChunk(buffer), "");
  EXPECT_EQ(buffer.size(), 9u);
  buffer += Hex("62 63");
  // With 11 bytes, the first 10 are returned raw and the eleventh stays behind.
  EXPECT_EQ(SplitChunk(buffer), Hex("FF FF FF FF 02 00 00 00 61 62"));
  EXPECT_EQ(buffer, "c");

  std::string allOnes = Word(0) + Word(0xFFFFFFFF) + "x";
  // A length of 0xFFFFFFFF just waits for more bytes: there is no throw and the buffer is
  // unchanged.
  EXPECT_EQ(SplitChunk(allOnes), "");
  EXPECT_EQ(allOnes.size(), 9u);
}

TEST(Bytes, LittleEndianFields) {
  EXPECT_EQ(EncodeUInt32(0x12345678), Hex("78 56 34 12"));
  // LengthPrefixed writes the byte count as a 32-bit word and then the bytes, keeping the embedded
  // 00h.
  EXPECT_EQ(LengthPrefixed(std::string("a\0b", 3)), Hex("03 00 00 00 61 00 62"));
  EXPECT_EQ(LengthPrefixed(""), Word(0));
}

}  // namespace
