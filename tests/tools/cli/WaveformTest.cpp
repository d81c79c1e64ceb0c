// zelnor's waveforms judged by the viewers' own readers: packets with
// chosen bits and stamps served by a scripted port server on in0's port,
// read with `zelnor read --format vcd`, then sampled back by sigrok-cli at
// the port's clock and converted by GTKWave's converters; the Python
// package's writer must give the same file byte for byte, and a recording
// converted afterwards the same again. Each test in a network namespace of
// its own, for the fixed port.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "support/FakePortServer.h"
#include "support/NetNamespace.h"

using namespace zelnor;

namespace {

constexpr uint16_t In0TcpPort = 60688;
// A stamp of 2025-12-09 06:00 in days since 1899-12-30.
constexpr double BaseDays = 46000.25;

struct TWavePacket {
  // The packet's samples, first first.
  std::string Bits;
  // Gap samples before it (after the one that starts the file for the
  // first); 0: its stamp is the one before it (one device block), so it is
  // laid one gap sample after that packet.
  int GapBefore;
};

struct TCase {
  const char* What;
  uint32_t ClockHz;
  std::optional<uint32_t> PacketBits;
  std::vector<TWavePacket> Packets;
  const char* Timescale;
  uint64_t PeriodUnits;  // one sample period in the timescale's unit
  int LaidEndToEnd;
};

const TCase Cases[] = {
    {"one packet", 10240, std::nullopt, {{"1010010111110000", 0}}, "10 ps", 9765625, 0},
    {"several packets", 10240, std::nullopt,
     {{"1100101000110101", 0}, {"0000000111111110", 5}, {"1000000110000001", 40}}, "10 ps", 9765625, 0},
    {"odd bit counts, the padding cut", 10240, 13,
     {{"1101100111010", 0}, {"0110011101011", 3}, {"1111111111111", 7}}, "10 ps", 9765625, 0},
    {"a clock that needs nanoseconds", 40000000, 11,
     {{"10110011101", 0}, {"01101110010", 0}, {"11111000001", 0}}, "1 ns", 25, 2},
    {"a period of no whole number of ps", 32768, std::nullopt,
     {{"1111000010100101", 0}, {"0101010101010101", 4}, {"1000000000000001", 1000}}, "1 ps", 30517578, 0},
    {"back-to-back stamps", 10240, 12,
     {{"101011110000", 0}, {"111100001010", 0}, {"000011111111", 0}, {"110110110110", 0}, {"100000000001", 20}},
     "10 ps", 9765625, 3},
};

std::string FileText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The bytes a packet's samples fill, bit 0 first; the bits past the packet
// length set, so that a writer showing them would be caught.
std::string PacketBytes(const std::string& bits, size_t size) {
  std::string bytes(size, '\xFF');
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '0') bytes[i / 8] = static_cast<char>(bytes[i / 8] & ~(1 << (i % 8)));
  return bytes;
}

std::string StampBytes(double days) {
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &days, sizeof days);
  return bytes;
}

std::string Int32Bytes(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// What a viewer sampling at the clock should see: the gap line and the data
// line, one character per sample; and each packet's stamp, which is where
// its last sample ends, in days.
struct TExpected {
  std::string Gap = "1";
  std::string Data = "0";
  std::vector<double> StampDays;
};

TExpected Expect(const TCase& c) {
  TExpected expected;
  int64_t firstEnd = 0;
  double days = BaseDays;
  for (const TWavePacket& packet : c.Packets) {
    int gap = packet.GapBefore > 0 ? packet.GapBefore : (expected.StampDays.empty() ? 0 : 1);
    expected.Gap += std::string(static_cast<size_t>(gap), '1');
    expected.Data += std::string(static_cast<size_t>(gap), '0');
    expected.Gap += std::string(packet.Bits.size(), '0');
    expected.Data += packet.Bits;
    int64_t end = static_cast<int64_t>(expected.Gap.size());
    if (expected.StampDays.empty()) firstEnd = end;
    if (packet.GapBefore > 0 || expected.StampDays.empty())
      days = BaseDays + static_cast<double>(end - firstEnd) / c.ClockHz / 86400.0;
    expected.StampDays.push_back(days);
  }
  expected.Gap += '1';
  expected.Data += '0';
  return expected;
}

// The "RDATA" reply that carries a case's packets, padded to the port's
// packet length as the server pads them (without one, all of a case's
// packets are whole bytes of one length).
std::string AllPacketsReply(const TCase& c) {
  size_t size = 0;
  for (const TWavePacket& packet : c.Packets) size = std::max(size, (packet.Bits.size() + 7) / 8);
  if (c.PacketBits) size = (*c.PacketBits + 7) / 8;
  TExpected expected = Expect(c);
  std::string stamps, payload;
  for (size_t i = 0; i < c.Packets.size(); ++i) {
    stamps += StampBytes(expected.StampDays[i]);
    payload += PacketBytes(c.Packets[i].Bits, size);
  }
  return ChunkBytes("RDATA", {{"Time", stamps}, {"Size", Int32Bytes(static_cast<uint32_t>(size))}}, payload);
}

// A port server on in0's port that gives each connection the case's packets
// at its first "all packets" request and none after.
class TScriptedIn0 {
public:
  explicit TScriptedIn0(const TCase& c)
      : FReply(AllPacketsReply(c)),
        FServer(In0TcpPort, [this](const TFakeRequest& request, TFakeConnection& connection) {
          if (request.Tag != "RREQA") return;
          std::lock_guard<std::mutex> hold(FLock);
          connection.Send(FServed.insert(connection.Number()).second ? FReply : ChunkBytes("RDATA"));
        }) {}
  bool Listening() const { return FServer.Listening(); }

private:
  const std::string FReply;
  std::mutex FLock;
  std::set<size_t> FServed;
  TFakePortServer FServer;
};

class Waveform : public testing::Test {
protected:
  void SetUp() override {
    if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
    for (const char* tool : {"sigrok-cli", "vcd2fst", "vcd2lxt2", "fst2vcd"})
      if (Run(std::string("command -v ") + tool + " > /dev/null") != 0)
        GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
    Folder = std::filesystem::temp_directory_path() /
             ("zelnor-waveform-" + std::to_string(getpid()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(Folder);
  }
  void TearDown() override {
    if (!Folder.empty()) std::filesystem::remove_all(Folder);
  }

  static int Run(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Path(const std::string& name) const { return (Folder / name).string(); }

  static std::string ReadArguments(const TCase& c) {
    std::string arguments =
        " read --freq " + std::to_string(c.ClockHz) + " --count " + std::to_string(c.Packets.size());
    if (c.PacketBits) arguments += " --bits " + std::to_string(*c.PacketBits);
    return arguments;
  }

  // The waveform zelnor read writes of a case's packets.
  std::string ReadWaveform(const TCase& c) {
    EXPECT_EQ(Run(std::string(ZELNOR_CLI_PATH) + ReadArguments(c) + " --output " + Path("read.vcd")), 0);
    return FileText(Path("read.vcd"));
  }

  // The lines sigrok-cli samples from a file at one sample per period, as
  // "gap" and "data" strings of 0 and 1.
  std::pair<std::string, std::string> SigrokSamples(const std::string& vcd, uint64_t periodUnits) {
    std::string out = Path("sigrok.txt");
    EXPECT_EQ(Run("sigrok-cli -I vcd:downsample=" + std::to_string(periodUnits) + " -i " + vcd +
                  " -O bits:width=0 > " + out + " 2> " + Path("sigrok.err")),
              0)
        << FileText(Path("sigrok.err"));
    std::string gap, data;
    std::stringstream lines(FileText(out));
    for (std::string line; std::getline(lines, line);) {
      std::string* into = line.starts_with("gap:") ? &gap : line.starts_with("data:") ? &data : nullptr;
      if (into == nullptr) continue;
      for (char bit : line.substr(line.find(':') + 1))
        if (bit == '0' || bit == '1') *into += bit;
    }
    return {gap, data};
  }

  // GTKWave's converters take the file without a word on standard error,
  // and the converted file holds the port's two wires.
  void ExpectGtkWaveTakes(const std::string& vcd) {
    EXPECT_EQ(Run("vcd2lxt2 " + vcd + " " + Path("w.lxt") + " > /dev/null 2> " + Path("lxt.err")), 0);
    EXPECT_EQ(FileText(Path("lxt.err")), "");
    EXPECT_EQ(Run("vcd2fst " + vcd + " " + Path("w.fst") + " > /dev/null 2> " + Path("fst.err")), 0);
    EXPECT_EQ(FileText(Path("fst.err")), "");
    ASSERT_EQ(Run("fst2vcd " + Path("w.fst") + " > " + Path("back.vcd") + " 2> /dev/null"), 0);
    std::string back = FileText(Path("back.vcd"));
    EXPECT_TRUE(std::regex_search(back, std::regex(R"(\$scope module in0 \$end\s+\$var wire 1 \S+ gap \$end\s+)"
                                                   R"(\$var wire 1 \S+ data \$end\s+\$upscope \$end)")))
        << back;
  }

  std::filesystem::path Folder;
};

TEST_F(Waveform, ViewersSeeExactlyThePacketsSamples) {
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.What);
    TScriptedIn0 server(c);
    ASSERT_TRUE(server.Listening());
    std::string vcd = Path("read.vcd");
    ASSERT_EQ(Run(std::string(ZELNOR_CLI_PATH) + ReadArguments(c) + " --format vcd > " + vcd + " 2> " +
                  Path("read.err")),
              0)
        << FileText(Path("read.err"));
    std::string text = FileText(vcd);
    EXPECT_NE(text.find("$timescale " + std::string(c.Timescale) + " $end"), std::string::npos) << text;
    EXPECT_NE(text.find(std::to_string(c.LaidEndToEnd) + " of them laid end to end"), std::string::npos) << text;

    TExpected expected = Expect(c);
    auto [gap, data] = SigrokSamples(vcd, c.PeriodUnits);
    EXPECT_EQ(gap, expected.Gap);
    EXPECT_EQ(data, expected.Data);
    ExpectGtkWaveTakes(vcd);
  }
}

TEST_F(Waveform, HeadingNamesTheDateTheProgramAndThePort) {
  const TCase& c = Cases[1];
  TScriptedIn0 server(c);
  ASSERT_TRUE(server.Listening());
  std::string text = ReadWaveform(c);
  EXPECT_TRUE(text.starts_with("$date\n\t2025-12-09 06:00:00.000\n$end\n$version\n\tzelnor " +
                               std::string(ZELNOR_VERSION) + "\n$end\n$comment\n\tport in0, clock 10240 Hz"))
      << text;
  // Values only where they change: the gap line's code is in its
  // declaration and its first value, then in one fall and one rise per
  // packet; the data line's in its declaration and first value, then once
  // per change of level, the return to low after a packet included.
  EXPECT_EQ(std::count(text.begin(), text.end(), '!'), 2 + 2 * 3) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '"'), 2 + 12 + 2 + 6) << text;
}

TEST_F(Waveform, ReadRefusesWithoutAClock) {
  const TCase& c = Cases[0];
  TScriptedIn0 server(c);
  for (const char* arguments : {" read --count 1 --format vcd", " read --count 1 --freq 0 -o x.vcd"}) {
    SCOPED_TRACE(arguments);
    ASSERT_EQ(Run(std::string(ZELNOR_CLI_PATH) + arguments + " > " + Path("out") + " 2> " + Path("err")), 1);
    EXPECT_EQ(FileText(Path("err")), "zelnor: a waveform needs the port's running clock: give it with --freq HZ\n");
    EXPECT_EQ(FileText(Path("out")), "");
  }
}

TEST_F(Waveform, PythonWriterMatchesReadByteForByte) {
  if (!ZELNOR_PYTHON_LOADS_LIBRARY) GTEST_SKIP() << "Python cannot load a sanitizer's runtime through ctypes";
  std::ofstream(Path("write.py")) << "import itertools, sys, zelnor\n"
                                     "freq, bits, count, out = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), "
                                     "sys.argv[4]\n"
                                     "bits = int(bits) if bits else None\n"
                                     "with zelnor.connect('127.0.0.1', 'in0') as port:\n"
                                     "    port.freq = freq\n"
                                     "    if bits: port.packet_bits = bits\n"
                                     "    port.go()\n"
                                     "    packets = itertools.islice(port.iter_packets(), count)\n"
                                     "    zelnor.write_vcd(packets, out, freq, port='in0', bits=bits)\n";
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.What);
    TScriptedIn0 server(c);
    ASSERT_TRUE(server.Listening());
    std::string reference = ReadWaveform(c);
    ASSERT_FALSE(reference.empty());
    std::string python = std::string("PYTHONPATH=") + ZELNOR_PYTHON_DIR + " ZELNOR_LIBRARY=" + ZELNOR_LIBRARY_PATH +
                         " python3 " + Path("write.py") + " " + std::to_string(c.ClockHz) + " '" +
                         (c.PacketBits ? std::to_string(*c.PacketBits) : "") + "' " +
                         std::to_string(c.Packets.size()) + " " + Path("python.vcd") + " 2> " + Path("python.err");
    ASSERT_EQ(Run(python), 0) << FileText(Path("python.err"));
    EXPECT_EQ(FileText(Path("python.vcd")), reference);
  }
}

TEST_F(Waveform, RecordingConvertedAfterwardsMatchesRead) {
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.What);
    TScriptedIn0 server(c);
    ASSERT_TRUE(server.Listening());
    std::string reference = ReadWaveform(c);
    ASSERT_FALSE(reference.empty());
    ASSERT_EQ(Run(std::string(ZELNOR_CLI_PATH) + ReadArguments(c) + " --output " + Path("session.pcap")), 0);
    std::string convert = std::string(ZELNOR_CLI_PATH) + " convert " + Path("session.pcap") + " --to vcd --freq " +
                          std::to_string(c.ClockHz) + (c.PacketBits ? " --bits " + std::to_string(*c.PacketBits) : "") +
                          " -o " + Path("converted.vcd") + " 2> " + Path("convert.err");
    ASSERT_EQ(Run(convert), 0) << FileText(Path("convert.err"));
    EXPECT_EQ(FileText(Path("converted.vcd")), reference);
  }
}

TEST_F(Waveform, ConvertRefusesWhatIsNoRecording) {
  std::ofstream(Path("packets.hex")) << "00112233\n";
  // A capture of Ethernet frames: a pcap file, but not of packets.
  pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
  pcap_dumper_t* dumper = pcap_dump_open(dead, Path("ethernet.pcap").c_str());
  ASSERT_NE(dumper, nullptr);
  pcap_dump_close(dumper);
  pcap_close(dead);
  struct TRefusal {
    std::string Arguments;
    int Exit;
    std::string Says;
  };
  const TRefusal refusals[] = {
      {" convert " + Path("packets.hex") + " --freq 10240", 1, "cannot read " + Path("packets.hex")},
      {" convert " + Path("ethernet.pcap") + " --freq 10240", 1, "is not a recording of packets: its link type is 1"},
      {" convert " + Path("ethernet.pcap") + " --freq 0", 2, "--freq"},
      {" convert " + Path("ethernet.pcap"), 2, "--freq is required"},
      {" convert " + Path("ethernet.pcap") + " --freq 10 --to fst", 2, "--to"},
  };
  for (const TRefusal& refusal : refusals) {
    SCOPED_TRACE(refusal.Arguments);
    EXPECT_EQ(Run(std::string(ZELNOR_CLI_PATH) + refusal.Arguments + " > " + Path("out") + " 2> " + Path("err")),
              refusal.Exit);
    std::string said = FileText(Path("err"));
    EXPECT_NE(said.find(refusal.Says), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(FileText(Path("out")), "");
  }
}

// The real server on simulated devices: every packet the viewer sees
// between the gap line's falls and rises is a whole simulated packet, in
// order.
TEST_F(Waveform, ARealReadShowsWholeConsecutivePackets) {
  TServerProcess server({"--headless"}, {});
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(server.WaitForPorts(30000)) << server.Errors();
  std::string vcd = Path("real.vcd");
  ASSERT_EQ(Run(std::string(ZELNOR_CLI_PATH) + " read --freq 10240 --count 20 -o " + vcd + " 2> " + Path("err")), 0)
      << FileText(Path("err"));
  auto [gap, data] = SigrokSamples(vcd, 9765625);
  ASSERT_EQ(gap.size(), data.size());
  std::vector<std::string> packets;
  for (size_t i = 0; i < gap.size(); ++i) {
    if (gap[i] == '1') continue;
    if (i == 0 || gap[i - 1] == '1') packets.emplace_back();
    packets.back() += data[i];
  }
  ASSERT_EQ(packets.size(), 20u);
  uint32_t previous = 0;
  for (size_t n = 0; n < packets.size(); ++n) {
    ASSERT_EQ(packets[n].size(), 176u) << "packet " << n;
    std::string bytes = PacketBytes(packets[n], 22);
    uint8_t sum = 0;
    for (char byte : bytes) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(byte));
    EXPECT_EQ(sum, 0) << "packet " << n << " is whole";
    uint32_t number = 0;
    for (int i = 3; i >= 0; --i) number = number << 8 | static_cast<uint8_t>(bytes[i]);
    if (n > 0) {
      EXPECT_EQ(number, previous + 1) << "packet " << n;
    }
    previous = number;
  }
  ExpectGtkWaveTakes(vcd);
}

}  // namespace
