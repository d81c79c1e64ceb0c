// A build without libpcap (the Windows ones): every recording is refused on
// opening, whether read or written, and the refusal says why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "formats/PacketRecording.h"
#include "formats/RecordingWriter.h"

using namespace zelnor;

namespace {

using namespace zelnor::formats;

TEST(RecordingUnavailable, ReadingAndWritingAreRefusedSayingWhy) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("formats-unavailable-" + std::to_string(getpid()) + ".pcap")).string();
  EXPECT_FALSE(RecordingsAvailable());
  TPacketRecordingReader reader(TRecordingReader::OpenFile(path));
  EXPECT_NE(reader.Error().find("built without libpcap"), std::string::npos) << reader.Error();
  EXPECT_FALSE(reader.Next().has_value());
  TRecordingWriter writer = TRecordingWriter::Create(path);
  EXPECT_NE(writer.OpenError().find("built without libpcap"), std::string::npos) << writer.OpenError();
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
