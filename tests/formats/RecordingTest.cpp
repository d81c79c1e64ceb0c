// Recordings written and read back through the formats layer: what the
// writer records is what both readers see, a packet too long for a record
// included.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/PacketRecording.h"
#include "formats/RecordingReader.h"
#include "formats/RecordingWriter.h"

using namespace zelnor;

namespace {

using namespace zelnor::formats;
using TBytes = std::vector<uint8_t>;

// One packet to record, with its stamp in whole seconds and microseconds.
struct TStampedPacket {
  int64_t Seconds;
  int32_t Micros;
  TBytes Bytes;
};

class RecordingTest : public testing::Test {
protected:
  // The process id and the test name give each test a folder of its own, so runs do not share
  // files.
  void SetUp() override {
    Folder = std::filesystem::temp_directory_path() /
             ("formats-recording-" + std::to_string(getpid()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(Folder);
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }

  // The packets recorded at a new path; whether each was recorded whole.
  std::string Record(const std::vector<TStampedPacket>& packets, std::vector<bool>* whole = nullptr) {
    const std::string path = (Folder / "packets.pcap").string();
    TRecordingWriter writer = TRecordingWriter::Create(path);
    EXPECT_EQ(writer.OpenError(), "");
    for (const TStampedPacket& packet : packets) {
      // Write returns false when the packet was longer than the snap length and was cut.
      const bool recordedWhole = writer.Write(packet.Seconds, packet.Micros, packet.Bytes);
      if (whole != nullptr) whole->push_back(recordedWhole);
    }
    // The writer is flushed before the path is handed back, so that a reader opening the file sees
    // every record.
    EXPECT_TRUE(writer.Flush());
    return path;
  }

  std::filesystem::path Folder;
};

TEST_F(RecordingTest, WhatIsWrittenIsReadBackWithItsStampsAndAPacketTooLongIsCutNotingItsLength) {
  // RecordingSnapLength bytes is the longest packet kept whole; one byte more gets cut.
  const TBytes longest(RecordingSnapLength, 0x5A);
  TBytes tooLong(RecordingSnapLength + 1, 0xA5);
  const std::vector<TStampedPacket> packets = {
      {1700000000, 0, {0x01}}, {1700000001, 999999, longest}, {1700000002, 123456, tooLong}};
  std::vector<bool> whole;
  TRecordingReader reader = TRecordingReader::OpenFile(Record(packets, &whole));
  EXPECT_EQ(whole, (std::vector<bool>{true, true, false}));
  ASSERT_EQ(reader.OpenError(), "");
  EXPECT_EQ(reader.LinkType(), RecordingLinkType);

  // The reader must give back the cut packet as its first RecordingSnapLength bytes, with its
  // stamp unchanged.
  tooLong.resize(RecordingSnapLength);
  const std::vector<TStampedPacket> recorded = {packets[0], packets[1], {1700000002, 123456, tooLong}};
  for (const TStampedPacket& expected : recorded) {
    TRecord record{};
    // ASSERT ends the loop when a record is missing, instead of comparing fields that Next never
    // filled.
    ASSERT_EQ(reader.Next(record), TRecordingReader::TStep::Record);
    EXPECT_EQ(TBytes(record.Bytes.begin(), record.Bytes.end()), expected.Bytes);
    EXPECT_EQ(record.Seconds, expected.Seconds);
    EXPECT_EQ(record.Micros, expected.Micros);
  }
  TRecord last{};
  // After the last record the reader reports End.
  EXPECT_EQ(reader.Next(last), TRecordingReader::TStep::End);
}

// The reader of packets to send or play takes the whole packets and stops at
// the first record that is not one, naming it.
TEST_F(RecordingTest, PacketReaderTakesWholePacketsAndRefusesTheCutOne) {
  const TBytes tooLong(RecordingSnapLength + 1, 0xA5);
  TPacketRecordingReader reader(
      TRecordingReader::OpenFile(Record({{1, 0, {0x01, 0x02}}, {2, 0, tooLong}, {3, 0, {0x03}}})));
  std::optional<TRecord> first = reader.Next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(TBytes(first->Bytes.begin(), first->Bytes.end()), (TBytes{0x01, 0x02}));
  // The cut second record stops the reader, so the whole third record is never returned.
  EXPECT_FALSE(reader.Next().has_value());
  // The message counts records from 1 and gives both the snap length, 262144, and the true length,
  // 262145.
  EXPECT_EQ(reader.Error(), "record 2 was cut to 262144 of its 262145 bytes when it was recorded");
  // Once stopped, the reader stays stopped.
  EXPECT_FALSE(reader.Next().has_value());
}

TEST_F(RecordingTest, PacketReaderSaysWhyAFileIsNoRecording) {
  const std::string path = (Folder / "text.pcap").string();
  std::FILE* text = std::fopen(path.c_str(), "w");
  ASSERT_NE(text, nullptr);
  std::fputs("01 02 03\n", text);
  std::fclose(text);
  TPacketRecordingReader reader(TRecordingReader::OpenFile(path));
  // rfind with position 0 returns 0 only when the error starts with "cannot read it: ".
  EXPECT_EQ(reader.Error().rfind("cannot read it: ", 0), 0u) << reader.Error();
  EXPECT_FALSE(reader.Next().has_value());
}

}  // namespace
