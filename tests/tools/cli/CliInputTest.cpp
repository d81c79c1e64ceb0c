// What write reads its packets from, fed by the test's own streams: a
// recording through a FIFO, read as it comes; input without line ends; the
// errors that name a record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tools/cli/CliError.h"
#include "tools/cli/PacketSource.h"

using namespace zelnor;

namespace {

using TBytes = std::vector<uint8_t>;

constexpr auto Patience = std::chrono::seconds(10);

// Appends the value as four bytes, lowest first, the byte order the pcap magic word below
// declares; for example 0x0102 becomes 02 01 00 00.
void AppendWord(std::string& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((value >> shift) & 0xFF);
}

// A pcap file's header: microsecond stamps, link type 147 (USER0).
std::string RecordingHeader() {
  // Fields in pcap order: magic word, version fields, zone offset, stamp accuracy, the longest
  // record kept (65535), then the link type.
  std::string bytes;
  AppendWord(bytes, 0xA1B2C3D4);
  bytes += std::string("\x02\x00\x04\x00", 4);
  AppendWord(bytes, 0);
  AppendWord(bytes, 0);
  AppendWord(bytes, 65535);
  AppendWord(bytes, 147);
  return bytes;
}

// A pcap record header of seconds, microseconds, stored length and original length, then the
// packet bytes; both lengths are the packet's size, so nothing counts as cut off.
std::string Record(const TBytes& packet) {
  std::string bytes;
  AppendWord(bytes, 1700000000);
  AppendWord(bytes, 0);
  AppendWord(bytes, static_cast<uint32_t>(packet.size()));
  AppendWord(bytes, static_cast<uint32_t>(packet.size()));
  bytes.append(packet.begin(), packet.end());
  return bytes;
}

class CliPacketSource : public testing::Test {
protected:
  // The folder's name joins the process id and the test's name, so runs in parallel and the tests
  // in this file each get a folder of their own.
  void SetUp() override {
    Folder = std::filesystem::temp_directory_path() /
             ("zelnor-input-" + std::to_string(getpid()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(Folder);
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }

  std::string Path(const std::string& name) const { return (Folder / name).string(); }

  std::filesystem::path Folder;
};

// Before: the path was opened again for the recording, so a FIFO lost what
// was looked at, and the whole recording was read before the first packet.
TEST_F(CliPacketSource, ARecordingThroughAFifoIsSniffedOnceAndReadAsItComes) {
  const std::string fifo = Path("recording");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const TBytes first = {0x11, 0x22, 0x33};
  const TBytes second = {0x44, 0x55};
  std::atomic<bool> firstTaken{false};
  // Opening the FIFO for writing waits until the source opens it for reading.
  std::thread writer([&] {
    std::FILE* stream = std::fopen(fifo.c_str(), "wb");
    if (stream == nullptr) return;
    std::string start = RecordingHeader() + Record(first);
    std::fwrite(start.data(), 1, start.size(), stream);
    std::fflush(stream);
    // The rest only once the first packet was taken, or after a while.
    auto deadline = std::chrono::steady_clock::now() + Patience;
    // While the writer waits here, the second record is not yet in the FIFO, so a source that
    // reads the whole recording before its first packet can only give that packet after the
    // deadline.
    while (!firstTaken.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string rest = Record(second);
    std::fwrite(rest.data(), 1, rest.size(), stream);
    std::fclose(stream);
  });

  std::vector<TBytes> taken;
  bool firstBeforeTheRest = false;
  try {
    std::unique_ptr<TPacketSource> source = OpenPacketSource(fifo, TInputFormat::Auto);
    for (auto packet = source->Next(); packet; packet = source->Next()) {
      // The exchange returns the flag's old value: false means the writer was still waiting, so
      // the first packet arrived before the rest was written.
      if (taken.empty()) firstBeforeTheRest = !firstTaken.exchange(true);
      taken.push_back(*packet);
    }
  } catch (const ECliError& error) {
    // A failure is recorded instead of asserted, so the code below still runs and the thread is
    // joined; destroying a joinable std::thread ends the program.
    ADD_FAILURE() << error.what();
  }
  // Releases a writer that is still waiting if reading ended before the first packet.
  firstTaken.store(true);
  writer.join();
  EXPECT_TRUE(firstBeforeTheRest) << "the first packet waited for the end of the recording";
  EXPECT_EQ(taken, (std::vector<TBytes>{first, second}));
}

TEST_F(CliPacketSource, RecordingErrorsNameTheRecord) {
  struct TCase {
    const char* What;
    std::string Bytes;
    size_t Packets;  // taken before the error
    std::string Says;
  };
  const std::string header = RecordingHeader();
  // Record({3}).substr(0, 10) keeps 10 of the next record's 16 header bytes, so a third record
  // starts and then stops.
  const TCase cases[] = {
      {"cut after one record", header + Record({1, 2}) + Record({3}).substr(0, 10), 1,
       ": after 1 record: truncated dump file"},
      {"cut after two records", header + Record({1}) + Record({2}) + Record({3}).substr(0, 10), 2,
       ": after 2 records: truncated dump file"},
      {"no record", header, 0, ": holds no packet"},
      {"empty record", header + Record({}), 0, ": record 1 is empty"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string path = Path("recording.pcap");
    // The temporary stream is flushed and closed at the end of this statement, before the source
    // opens the file; every case overwrites the same file.
    std::ofstream(path, std::ios::binary) << c.Bytes;
    size_t packets = 0;
    std::string error;
    try {
      std::unique_ptr<TPacketSource> source = OpenPacketSource(path, TInputFormat::Auto);
      while (source->Next()) ++packets;
    } catch (const ECliError& failure) {
      error = failure.what();
    }
    EXPECT_EQ(packets, c.Packets);
    // The message has to name the file, then the record count or the fault; if nothing was thrown,
    // error stays empty and the search fails.
    EXPECT_NE(error.find(path + c.Says), std::string::npos) << error;
  }
}

// Before: one line without an end grew until memory ran out.
TEST_F(CliPacketSource, ALineWithoutEndIsRefusedAtTheBound) {
  for (TInputFormat format : {TInputFormat::Hex, TInputFormat::Bits, TInputFormat::Auto}) {
    // /dev/zero gives endless zero bytes and never a line end, so each format, including Auto, has
    // to stop at the bound; the read runs on its own thread so the wait for it can be bounded.
    auto outcome = std::async(std::launch::async, [format]() -> std::string {
      try {
        OpenPacketSource("/dev/zero", format)->Next();
      } catch (const ECliError& error) {
        return error.what();
      }
      return "no error";
    });
    ASSERT_EQ(outcome.wait_for(Patience * 3), std::future_status::ready);
    EXPECT_EQ(outcome.get(), "/dev/zero, line 1: longer than " + std::to_string(MaxInputLineChars) + " characters");
  }
}

}  // namespace
