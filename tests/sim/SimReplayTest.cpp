// Simulated inputs playing recordings back: the setting's replay and pace
// keys, and the packets and gaps of the sample stream, through the
// library's C functions, from pcap files written here with libpcap.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "SimTestSupport.h"
#include "formats/RecordingReader.h"
#include "sim/SimLimits.h"

namespace zelnor {

namespace simtest {
namespace {

struct TRecordedPacket {
  std::vector<uint8_t> Bytes;
  double Seconds;
};

// A pcap file in the test's own temporary folder.
class SimReplay : public testing::Test {
protected:
  void SetUp() override {
    Folder = std::filesystem::temp_directory_path() /
             ("sim-replay-" + std::to_string(getpid()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(Folder);
  }
  void TearDown() override {
    LoadSetting(nullptr);
    std::filesystem::remove_all(Folder);
  }

  std::string Write(const std::string& name, const std::vector<TRecordedPacket>& packets,
                    int linkType = zelnor::formats::RecordingLinkType) {
    std::string path = (Folder / name).string();
    pcap_t* dead = pcap_open_dead(linkType, 262144);
    pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
    EXPECT_NE(dumper, nullptr);
    for (const TRecordedPacket& packet : packets) {
      pcap_pkthdr header{};
      header.ts.tv_sec = static_cast<time_t>(packet.Seconds);
      header.ts.tv_usec = static_cast<suseconds_t>((packet.Seconds - static_cast<double>(header.ts.tv_sec)) * 1e6 + 0.5);
      header.caplen = header.len = static_cast<bpf_u_int32>(packet.Bytes.size());
      pcap_dump(reinterpret_cast<u_char*>(dumper), &header, packet.Bytes.data());
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
    return path;
  }

  // The first count samples device 0 gives at hz.
  static std::vector<uint16_t> ReadSamples(double hz, size_t count) {
    uint32_t device = FindTag(InputTag0);
    EXPECT_EQ(DIO_StreamOpen(device, 1), 0u);
    EXPECT_EQ(SetClocks(device, hz, 0), 0u);
    std::vector<uint16_t> samples(count);
    size_t have = 0;
    while (have < count) {
      int32_t bytes = 0;
      uint32_t status = DIO_StreamFrame(device, static_cast<uint32_t>(count - have), samples.data() + have, &bytes);
      EXPECT_TRUE(status == 0 || status == KAVUSB_STATUS_SHORT_TRANSFER) << status;
      have += static_cast<size_t>(bytes) / 2;
    }
    return samples;
  }

  std::filesystem::path Folder;
};

// Lengths of the runs of gap samples, and the packets between them.
struct TRuns {
  std::vector<size_t> Gaps;
  std::vector<std::vector<uint8_t>> Packets;
};

TRuns Runs(const std::vector<uint16_t>& samples) {
  TRuns runs;
  std::vector<uint16_t> data;
  size_t gap = 0;
  for (uint16_t sample : samples) {
    if (sample & Gap) {
      if (!data.empty()) runs.Packets.push_back(PackBits(data));
      data.clear();
      ++gap;
    } else {
      if (gap > 0) runs.Gaps.push_back(gap);
      gap = 0;
      data.push_back(sample);
    }
  }
  return runs;
}

const std::vector<TRecordedPacket> ThreePackets = {
    {{0xA5}, 1000.0}, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}, 1000.001},
    {{0xFF, 0x00, 0x81}, 1000.003}};

TEST_F(SimReplay, ClockPacePlaysThePacketsInOrderAndLoopsWithTheGapSetting) {
  std::string path = Write("three.pcap", ThreePackets);
  ASSERT_EQ(LoadSetting(("00A5ED10,gap=5,replay=" + path + ",pace=clock").c_str()), "");
  // Two rounds of the three packets, and the gap sample that ends the last.
  TRuns runs = Runs(ReadSamples(1e6, 2 * ((5 + 8) + (5 + 176) + (5 + 24)) + 1));
  ASSERT_EQ(runs.Packets.size(), 6u);
  for (size_t i = 0; i < runs.Packets.size(); ++i) {
    EXPECT_EQ(runs.Packets[i], ThreePackets[i % 3].Bytes) << "packet " << i;
    EXPECT_EQ(runs.Gaps[i], 5u) << "gap before packet " << i;
  }
}

TEST_F(SimReplay, RecordingPaceSpacesThePacketEndsAsTheirStampsAtTheReadClock) {
  std::string path = Write("three.pcap", ThreePackets);
  ASSERT_EQ(LoadSetting(("00A5ED10,replay=" + path).c_str()), "");
  // At 100 kHz the stamps' 1 ms and 2 ms are 100 and 200 sample periods
  // from one packet's end to the next; the gap makes up what the packet's
  // own bits do not fill. Round again, the first packet follows the gap
  // setting (16 by default).
  TRuns runs = Runs(ReadSamples(1e5, (16 + 8) + (1 + 176) + (176 + 24) + (16 + 1)));
  ASSERT_EQ(runs.Gaps.size(), 4u);
  EXPECT_EQ(runs.Gaps[0], 16u);
  EXPECT_EQ(runs.Gaps[1], 1u) << "176 bits do not fit in 100 periods: the least gap";
  EXPECT_EQ(runs.Gaps[2], 200u - 24u);
  EXPECT_EQ(runs.Gaps[3], 16u);
  ASSERT_EQ(runs.Packets.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(runs.Packets[i], ThreePackets[i].Bytes);
}

TEST_F(SimReplay, BadRecordingsAndKeysAreRefusedNamingTheDevice) {
  std::string good = Write("good.pcap", ThreePackets);
  std::string ethernet = Write("ethernet.pcap", ThreePackets, 1);
  std::string empty = Write("empty.pcap", {});
  std::string text = (Folder / "text.pcap").string();
  std::FILE* file = std::fopen(text.c_str(), "w");
  std::fputs("00a5ed10\n", file);
  std::fclose(file);
  // Opening a FIFO would wait for a writer that never comes.
  std::string fifo = (Folder / "fifo.pcap").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // One-byte records, one more than their cost in memory lets a recording hold.
  const std::vector<TRecordedPacket> tinyRecords(MaxReplayBytes / (1 + ReplayRecordCostBytes) + 1,
                                                 TRecordedPacket{{0x5A}, 1000.0});
  std::string manyRecords = Write("many.pcap", tinyRecords);
  struct TCase {
    std::string Setting;
    std::vector<std::string> Names;
  };
  const TCase cases[] = {
      {"00A5ED10,replay=" + (Folder / "missing.pcap").string(), {"00A5ED10", "missing.pcap", "No such file"}},
      {"00A5ED10,replay=" + ethernet, {"link type 1, not 147"}},
      {"00A5ED10,replay=" + empty, {"holds no packet"}},
      {"00A5ED10,replay=" + text, {"cannot read it"}},
      {"00A5ED10,replay=" + fifo, {"is a FIFO, not a regular file"}},
      {"00A5ED10,replay=" + Folder.string(), {"is a folder, not a regular file"}},
      {"00A5ED10,replay=/dev/zero", {"/dev/zero", "is a device, not a regular file"}},
      {"00A5ED10,replay=" + manyRecords, {"counting " + std::to_string(ReplayRecordCostBytes) + " more for each record"}},
      {"00A5ED10,replay=", {"\"replay=\"", "file name is missing"}},
      {"00A5ED10,pace=clock", {"\"pace=clock\"", "replay=FILE"}},
      {"00A5ED10,replay=" + good + ",pace=fast", {"\"pace=fast\"", "recording or clock"}},
      {"00A5ED10,replay=" + good + ";00A5ED00,loop=00A5ED10", {"loop=00A5ED10", "replays a recording"}},
  };
  for (const TCase& c : cases) {
    std::string errors = LoadSetting(c.Setting.c_str());
    EXPECT_EQ(errors.find("KAVUSB_SIM: device "), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    for (const std::string& name : c.Names) EXPECT_NE(errors.find(name), std::string::npos) << errors;
    EXPECT_EQ(FindTag(InputTag0), KAVUSB_NO_DEVICE) << c.Setting;
  }
}

}  // namespace
}  // namespace simtest

}  // namespace zelnor
