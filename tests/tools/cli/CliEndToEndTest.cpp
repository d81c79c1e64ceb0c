// The zelnor program against the real server program on simulated devices,
// each test in a network namespace of its own so that the fixed ports are
// free: status, reading, recording and replaying, writing through the
// looped output, and the one-line errors.
#include <KavZelnor.h>
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessServer.h"
#include "ServerProcess.h"
#include "chunks/DIFFChunks.h"
#include "client/ext/PortCountsQuery.h"
#include "platform/Socket.h"
#include "support/NetNamespace.h"
#include "tools/cli/PacketEncoding.h"

// posix_spawn passes this environment on, so zelnor sees the test's own variables.
extern char** environ;

using namespace zelnor;

namespace {

using TBytes = std::vector<uint8_t>;

// Milliseconds allowed for the server to start, for a counts query to answer and for a polled
// result to arrive.
constexpr uint32_t Generous = 30000;
constexpr const char* ClockHz = "10240";
// Bytes in each simulated packet: the JSON line's length 22, tshark's frame lengths and the 44 hex
// digits of a line all follow from it.
constexpr size_t PacketBytes = 22;
// What a read that set in0's clock says when it ends.
constexpr const char* ClockSetBack = "zelnor: in0's clock set back to 0 Hz (--keep-streaming keeps it running)\n";

// Exit stays -1 when the process could not be waited for, and is 128 plus the signal's number when
// a signal ended it.
struct TRun {
  int Exit = -1;
  std::string Out;
  std::string Err;
};

std::string FileText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// A simulated packet is whole: its number's bytes, the filler after them,
// and a checksum that makes the sum of all bytes a multiple of 256.
bool SimulatedPacketIsWhole(const TBytes& bytes) {
  if (bytes.size() != PacketBytes) return false;
  uint32_t number = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  uint8_t sum = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The number is the first four bytes, lowest first, and each filler byte from index 4 up to
    // the one before last must equal the number plus its index in 8 bits: for number 0x1FE, byte 4
    // must be 0x02.
    if (i >= 4 && i + 1 < bytes.size() && bytes[i] != static_cast<uint8_t>(number + i)) return false;
    sum = static_cast<uint8_t>(sum + bytes[i]);
  }
  // The last byte is the checksum, so the packet is whole only when all 22 bytes sum to 0 modulo
  // 256.
  return sum == 0;
}

// Uses the same byte order as SimulatedPacketIsWhole, and needs at least four bytes.
uint32_t NumberOf(const TBytes& bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void ExpectConsecutiveWholePackets(const std::vector<TBytes>& packets) {
  for (size_t i = 0; i < packets.size(); ++i) {
    ASSERT_TRUE(SimulatedPacketIsWhole(packets[i])) << "packet " << i;
    if (i > 0) {
      // Numbers must rise by exactly one, so a dropped or repeated packet fails, and ASSERT leaves
      // this helper at the first bad packet.
      ASSERT_EQ(NumberOf(packets[i]), NumberOf(packets[i - 1]) + 1) << "packet " << i;
    }
  }
}

class ZelnorCli : public testing::Test {
protected:
  void SetUp() override {
    // The fixed ports need a network namespace of the test's own; elsewhere the test is skipped,
    // and TearDown then finds Folder empty and removes nothing.
    if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
    // The pid and the test's name keep apart the folders of different runs and of different tests.
    Folder = std::filesystem::temp_directory_path() /
             ("zelnor-cli-" + std::to_string(getpid()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(Folder);
  }
  void TearDown() override {
    Server.reset();
    if (!Folder.empty()) std::filesystem::remove_all(Folder);
  }

  void StartServer(std::optional<std::string> devices) { StartHeadlessServer(Server, devices, Generous); }

  // Starts zelnor with arguments, standard input from the file stdinPath,
  // standard output and error into files of the test's folder.
  pid_t StartZelnor(const std::vector<std::string>& arguments, const std::string& stdinPath = "/dev/null") {
    std::vector<std::string> argv = {ZELNOR_CLI_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    // The strings in argv must outlive posix_spawn, because pointers holds addresses into them.
    for (std::string& each : argv) pointers.push_back(each.data());
    pointers.push_back(nullptr);
    const std::string out = Path("stdout");
    const std::string err = Path("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdinPath.c_str(), O_RDONLY, 0);
    // Each run truncates the stdout and stderr files, so a test sees only the latest zelnor's
    // output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // A failed spawn gives pid -1, which WaitForZelnor turns into Exit -1 together with whatever
    // the files still hold.
    if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Waits for the zelnor that StartZelnor started, and collects what it wrote.
  TRun WaitForZelnor(pid_t pid) {
    TRun run;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
      run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.Out = FileText(Folder / "stdout");
    run.Err = FileText(Folder / "stderr");
    return run;
  }

  TRun Zelnor(const std::vector<std::string>& arguments, const std::string& stdinPath = "/dev/null") {
    return WaitForZelnor(StartZelnor(arguments, stdinPath));
  }

  std::string Path(const std::string& name) const { return (Folder / name).string(); }

  std::filesystem::path Folder;
  std::unique_ptr<TServerProcess> Server;
};

std::vector<TBytes> HexPackets(const std::string& text) {
  std::vector<TBytes> packets;
  // A line that is not hex becomes an empty packet, which then fails the whole-packet check
  // instead of being dropped.
  for (const std::string& line : Lines(text)) packets.push_back(ParseHexLine(line).value_or(TBytes{}));
  return packets;
}

TEST_F(ZelnorCli, StatusTellsEachPortsStateAndExitsByIt) {
  struct TCase {
    const char* What;
    bool Serve;
    std::optional<std::string> Devices;
    int Exit;
    std::string PortJson;  // what each of the four ports' objects holds
  };
  // Every port's object must hold the listed fields; the exit is 3 when the server answers but no
  // device works, and 1 when nothing listens.
  const TCase cases[] = {
      {"four devices", true, std::nullopt, 0, "\"reachable\":true,\"answered\":true,\"working\":true,\"status\":0,"},
      {"no device", true, "none", 3, "\"reachable\":true,\"answered\":true,\"working\":false,\"status\":2,"},
      {"no server", false, std::nullopt, 1, "\"reachable\":false,\"error\":1203,"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case starts with no server, so a server left over from the case before cannot answer
    // this one.
    Server.reset();
    if (c.Serve) StartServer(c.Devices);
    TRun json = Zelnor({"status", "--json"});
    EXPECT_EQ(json.Exit, c.Exit) << json.Err;
    auto occurrences = [&json](const std::string& text) {
      size_t seen = 0;
      // The search resumes one past each hit, so overlapping matches are counted too.
      for (size_t at = 0; (at = json.Out.find(text, at)) != std::string::npos; ++at) ++seen;
      return seen;
    };
    EXPECT_EQ(occurrences(c.PortJson), 4u) << json.Out;
    // Counters appear only in the objects of ports whose server answered.
    EXPECT_EQ(occurrences("\"counters\":{\"queued\":"), c.Serve ? 4u : 0u) << json.Out;
    TRun table = Zelnor({"status", "127.0.0.1"});
    EXPECT_EQ(table.Exit, c.Exit);
    EXPECT_EQ(Lines(table.Out).size(), 6u) << "the host, the titles and four ports:\n" << table.Out;
  }
}

TEST_F(ZelnorCli, ReadGivesConsecutiveWholePacketsAsJsonLines) {
  StartServer(std::nullopt);
  TRun run = Zelnor({"read", "--port", "in0", "--freq", ClockHz, "--count", "50", "--format", "json"});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  EXPECT_EQ(run.Err, ClockSetBack);
  std::vector<TBytes> packets;
  // The time is given to the microsecond, the length is 22 and the hex has 44 lowercase digits, so
  // each line holds exactly one packet.
  const std::regex jsonLine(R"re(\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}","length":22,"hex":"([0-9a-f]{44})"\})re");
  for (const std::string& line : Lines(run.Out)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, jsonLine)) << line;
    packets.push_back(*ParseHexLine(match[1].str()));
  }
  ASSERT_EQ(packets.size(), 50u);
  ExpectConsecutiveWholePackets(packets);
}

// Reads a recording back with libpcap: its link type, and each record's
// stamp and bytes (only whole records are taken).
struct TRecord {
  double Seconds;
  TBytes Bytes;
};

int ReadRecording(const std::string& path, std::vector<TRecord>& records) {
  char error[PCAP_ERRBUF_SIZE];
  pcap_t* file = pcap_open_offline(path.c_str(), error);
  if (file == nullptr) return -1;
  int linkType = pcap_datalink(file);
  pcap_pkthdr* header;
  const u_char* data;
  while (pcap_next_ex(file, &header, &data) == 1) {
    // Reading stops at the first record cut short, rather than skipping it.
    if (header->caplen != header->len) break;
    records.push_back({static_cast<double>(header->ts.tv_sec) + header->ts.tv_usec / 1e6,
                       TBytes(data, data + header->caplen)});
  }
  pcap_close(file);
  return linkType;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(ZelnorCli, RecordingHoldsThePacketsAndReplaysThemInOrder) {
  StartServer(std::nullopt);
  std::string recording = Path("session.pcap");
  // Wall times taken around the whole run bound every record's stamp, with a second of slack on
  // each side.
  double before = WallSeconds();
  TRun record = Zelnor({"read", "--port", "in0", "--freq", ClockHz, "--count", "200", "--output", recording});
  double after = WallSeconds();
  ASSERT_EQ(record.Exit, 0) << record.Err;

  std::vector<TRecord> records;
  // The link type comes back first; the record count must then equal --count exactly.
  ASSERT_EQ(ReadRecording(recording, records), 147);
  ASSERT_EQ(records.size(), 200u);
  std::vector<TBytes> recorded;
  for (size_t i = 0; i < records.size(); ++i) {
    recorded.push_back(records[i].Bytes);
    // The server stamps local time, and the recording holds it as UTC
    // seconds read in the local zone; the server's clock is this one.
    EXPECT_GE(records[i].Seconds, before - 1.0) << "record " << i;
    EXPECT_LE(records[i].Seconds, after + 1.0) << "record " << i;
    if (i > 0) {
      EXPECT_GE(records[i].Seconds, records[i - 1].Seconds) << "record " << i;
    }
  }
  ExpectConsecutiveWholePackets(recorded);

  // Device 0 plays the recording back; whatever packet the read starts at,
  // the recording follows in its order, round again after its end.
  StartServer("00A5ED10,replay=" + recording + ";00A5ED11;00A5ED12;00A5ED00");
  TRun replay = Zelnor({"read", "--port", "in0", "--freq", ClockHz, "--count", "200", "--format", "hex"});
  ASSERT_EQ(replay.Exit, 0) << replay.Err;
  std::vector<TBytes> replayed = HexPackets(replay.Out);
  ASSERT_EQ(replayed.size(), 200u);
  // The replay may start anywhere in the loop, so the first packet replayed fixes the offset: with
  // offset 150, replayed packet 60 must equal recorded packet (150+60)%200 = 10.
  auto start = std::find(recorded.begin(), recorded.end(), replayed[0]);
  ASSERT_NE(start, recorded.end()) << "the first packet replayed is not in the recording";
  size_t offset = static_cast<size_t>(start - recorded.begin());
  for (size_t i = 0; i < replayed.size(); ++i)
    ASSERT_EQ(replayed[i], recorded[(offset + i) % recorded.size()]) << "packet " << i;
}

TEST_F(ZelnorCli, CtrlCEndsAReadWithWhatWasReadWrittenOut) {
  StartServer(std::nullopt);
  // With no --count, the read runs until the signal arrives.
  pid_t read = StartZelnor({"read", "--freq", ClockHz, "--format", "hex"});
  ASSERT_GT(read, 0);
  // Until some packets have been written out: the output is buffered, so
  // the file grows only once a buffer's worth is there.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Generous);
  while (FileText(Folder / "stdout").size() < 8192 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(read, SIGINT);
  TRun run = WaitForZelnor(read);
  EXPECT_EQ(run.Exit, 0) << run.Err;
  EXPECT_EQ(run.Err, ClockSetBack);
  ASSERT_EQ(run.Out.back(), '\n') << "the last line is whole";
  std::vector<TBytes> packets = HexPackets(run.Out);
  // Each hex line is 44 digits and a newline, 45 bytes, so the 8192 bytes waited for mean more
  // than 8192/45 = 182 packets.
  EXPECT_GT(packets.size(), 8192u / 45);
  ExpectConsecutiveWholePackets(packets);
}

TEST_F(ZelnorCli, RecordingOpensInTshark) {
  // command -v exits non-zero when tshark is not on the path.
  if (system("command -v tshark > /dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  StartServer(std::nullopt);
  std::string recording = Path("session.pcap");
  ASSERT_EQ(Zelnor({"read", "--freq", ClockHz, "--count", "20", "-o", recording}).Exit, 0);
  std::string lengths = Path("lengths");
  std::string command = "tshark -r " + recording + " -T fields -e frame.len > " + lengths + " 2> /dev/null";
  ASSERT_EQ(system(command.c_str()), 0);
  // tshark prints one frame length per line, so twenty packets of 22 bytes give twenty lines of
  // 22.
  EXPECT_EQ(FileText(lengths), [] {
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += "22\n";
    return twenty;
  }());
}

TEST_F(ZelnorCli, WrittenPacketsComeBackOnTheLoopedInput) {
  // The fourth device names the first one's tag with loop=, and what zelnor writes to out is
  // expected back on the input opened below.
  StartServer("00A5ED10;00A5ED11;00A5ED12;00A5ED00,loop=00A5ED10");
  OVX_HANDLE input = OVX_Connect("127.0.0.1", 1, 0);
  ASSERT_NE(input, nullptr);
  // The input is connected and set up before zelnor writes, so that the packets written can be
  // read back from it.
  ASSERT_EQ(OVX_SetFreq(input, 10240), 0);
  ASSERT_EQ(OVX_GoClear(input), 0);

  std::vector<TBytes> written;
  // A comment line and a blank line lead the file; the packets are 22 bytes each of 0x11, 0x22 and
  // so on up to 0x55.
  std::string text = "# five packets of 22 bytes\n\n";
  for (uint8_t n = 1; n <= 5; ++n) {
    written.push_back(TBytes(PacketBytes, static_cast<uint8_t>(n * 0x11)));
    text += HexText(written.back()) + "\n";
  }
  std::ofstream(Path("packets.hex")) << text;
  // --bits 176 is 22 bytes times 8, and five packets of 22 bytes give the 110 bytes reported.
  TRun write = Zelnor({"write", "--freq", ClockHz, "--bits", "176", "--rate", "50"}, Path("packets.hex"));
  ASSERT_EQ(write.Exit, 0) << write.Err;
  EXPECT_EQ(write.Out, "5 packets written, 110 bytes accepted\n");

  std::vector<TBytes> looped;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Generous);
  std::vector<uint8_t> stamps(4096), data(65536);
  while (looped.size() < written.size() && std::chrono::steady_clock::now() < deadline) {
    int32_t stampLength = static_cast<int32_t>(stamps.size());
    int32_t dataLength = static_cast<int32_t>(data.size());
    ASSERT_EQ(OVX_GetAllPackets(input, &stampLength, stamps.data(), &dataLength, data.data()), 0);
    // Each packet has one 8-byte stamp, so stampLength/8 packets arrived, lying 22 bytes apart in
    // data.
    size_t count = static_cast<size_t>(stampLength) / 8;
    for (size_t i = 0; i < count; ++i)
      looped.emplace_back(data.begin() + static_cast<long>(i * PacketBytes),
                          data.begin() + static_cast<long>((i + 1) * PacketBytes));
    // Polls every 10 ms until five packets have come or the deadline passes; a short count then
    // fails the comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(looped, written);
  EXPECT_EQ(OVX_Close(input), 0);
}

TEST_F(ZelnorCli, EveryErrorIsOneLineWithANonZeroExit) {
  std::ofstream(Path("bad.hex")) << "# no packet\nnot hex\n00112233\n";
  struct TCase {
    std::vector<std::string> Arguments;
    int Exit;
    std::string Says;
  };
  const TCase cases[] = {
      {{"read", "no-such-host.invalid", "--count", "1"}, 1, "1203: no server listening at no-such-host.invalid:60688"},
      {{"read", "--count", "1"}, 1, "zelnor: 1203: no server listening at 127.0.0.1:60688 (in0)"},
      {{"read", "--port", "in5"}, 2, "unknown port \"in5\""},
      {{"read", "--port", "out"}, 1, "out is an output port"},
      {{"write", "--port", "in0", "-"}, 1, "in0 is an input port"},
      {{"write", Path("missing.hex")}, 1, "cannot open " + Path("missing.hex")},
      {{"write", Path("bad.hex")}, 1, "bad.hex, line 2: not hexadecimal digit pairs"},
      {{"write", "--format", "pcap", Path("bad.hex")}, 1, "bad.hex: cannot read it"},
      {{"status", "--colour"}, 2, "--colour"},
      {{"write", "--port", "out", "nonexist.hex"}, 1, "zelnor: cannot open nonexist.hex: No such file or directory"},
      {{"read", "--count", "0"}, 2, "\"0\" is not a whole number of at least 1"},
      {{"read", "--seconds", "nan"}, 2, "\"nan\" is not a number from 0.001 to 1e+09"},
      {{"write", "--rate", "nan", "-"}, 2, "\"nan\" is not a number from 0.001 to 1e+09"},
      {{"write", "--rate", "1e-300", "-"}, 2, "\"1e-300\" is not a number from 0.001 to 1e+09"},
      {{"write", "--rate", "0", "-"}, 2, "\"0\" is not a number from 0.001 to 1e+09"},
      {{"launch"}, 2, "subcommand"},
  };
  for (const TCase& c : cases) {
    TRun run = Zelnor(c.Arguments);
    SCOPED_TRACE(c.Arguments[0] + " " + (c.Arguments.size() > 1 ? c.Arguments[1] : ""));
    EXPECT_EQ(run.Exit, c.Exit) << run.Err;
    // Exactly one newline: the error is a single line and nothing else is written to standard
    // error.
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
    EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
    EXPECT_LT(run.Err.size(), 160u) << "one short line";
    EXPECT_EQ(run.Out, "");
  }
  // Help for each subcommand goes to standard output with exit 0, must mention --help and must not
  // contain the text (0x).
  for (const char* command : {"status", "read", "write"}) {
    TRun help = Zelnor({command, "--help"});
    EXPECT_EQ(help.Exit, 0);
    EXPECT_NE(help.Out.find("--help"), std::string::npos) << help.Out;
    EXPECT_EQ(help.Out.find("(0x)"), std::string::npos) << help.Out;
  }
}

// Packets captured and dropped on in0 now, as the server counts them.
TPortCounts In0Counts() {
  // The query asks the server for in0's counts directly, not through zelnor.
  TPortCountsQuery query = QueryPortCounts("127.0.0.1", ServerPorts[0], Generous);
  EXPECT_EQ(query.Outcome, TPortCountsQuery::TOutcome::Reported);
  return query.Counts;
}

TEST_F(ZelnorCli, AReadLeavesTheClockAsItFoundItUnlessToldToKeepStreaming) {
  StartServer(std::nullopt);
  TRun read = Zelnor({"read", "--freq", "100000", "--count", "10", "--format", "hex"});
  ASSERT_EQ(read.Exit, 0) << read.Err;
  EXPECT_EQ(read.Err, ClockSetBack);
  EXPECT_EQ(Lines(read.Out).size(), 10u);
  // Nobody reads now: the port neither captures nor drops any more.
  // A transfer already under way may still bring a packet.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  TPortCounts after = In0Counts();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  TPortCounts later = In0Counts();
  // Clock 0 shows that the read put back the clock it found, which is 0 on a freshly started
  // server.
  EXPECT_EQ(later.ClockHz, 0);
  EXPECT_EQ(later.Packets, after.Packets);
  EXPECT_EQ(PacketsDropped(later), PacketsDropped(after));

  TRun kept = Zelnor({"read", "--freq", "100000", "--count", "10", "--format", "hex", "--keep-streaming"});
  ASSERT_EQ(kept.Exit, 0) << kept.Err;
  // With --keep-streaming nothing is printed and the clock stays at 100000 Hz, so the packet count
  // keeps rising.
  EXPECT_EQ(kept.Err, "");
  after = In0Counts();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  later = In0Counts();
  EXPECT_EQ(later.ClockHz, 100000);
  EXPECT_GT(later.Packets, after.Packets);

  // A clock another client set is the one put back.
  TRun again = Zelnor({"read", "--freq", "20480", "--count", "1"});
  ASSERT_EQ(again.Exit, 0) << again.Err;
  EXPECT_EQ(again.Err, "zelnor: in0's clock set back to 100000 Hz (--keep-streaming keeps it running)\n");
  EXPECT_EQ(In0Counts().ClockHz, 100000);
}

// A listener of the test's own on in0's port whose backlog is full and that
// never accepts: the system drops every further SYN.
class TFullBacklog {
public:
  TFullBacklog() {
    // Backlog 0 and no Accept: the attempts the system queues fill it, and each later attempt,
    // given 200 ms, goes unanswered; Ready reflects only the Listen.
    Ready = FListener.Listen(LoopbackAddress(), ServerPorts[0], 0) == ErrorSuccess;
    for (int attempt = 0; attempt < 8; ++attempt) {
      FQueued.push_back(std::make_unique<TSocket>());
      FQueued.back()->Connect(LoopbackAddress(), ServerPorts[0], 200);
    }
  }
  bool Ready = false;

private:
  TSocket FListener;
  // These sockets keep the backlog full for as long as the object lives.
  std::vector<std::unique_ptr<TSocket>> FQueued;
};

TEST_F(ZelnorCli, AHostThatTakesNoConnectionIsGivenUpOnInSeconds) {
  TFullBacklog backlog;
  ASSERT_TRUE(backlog.Ready);
  auto started = std::chrono::steady_clock::now();
  TRun read = Zelnor({"read", "--count", "1"});
  EXPECT_EQ(read.Exit, 1);
  // The 2000 ms in these messages is zelnor's own connect limit, and the 20-second bound shows
  // that it did not wait for the system's retries.
  EXPECT_EQ(read.Err, "zelnor: 1203: no connection at 127.0.0.1:60688 (in0) within 2000 ms\n");
  TRun status = Zelnor({"status"});
  EXPECT_EQ(status.Exit, 1);
  EXPECT_NE(status.Out.find("1203: no connection within 2000 ms\n"), std::string::npos) << status.Out;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "the system retries for minutes";
}

// A peer of the test's own on in0's port that takes every connection and
// answers any request with a reply that never ends, one byte at a time.
class TDrippingServer {
public:
  TDrippingServer() {
    Ready = FListener.Listen(LoopbackAddress(), ServerPorts[0], 4) == ErrorSuccess;
    FThread = std::thread([this] {
      TSocket connection;
      // Only one connection is accepted and served.
      if (!FListener.Accept(connection)) return;
      // A chunk's tag word, and a body of 1000 bytes declared.
      TDIFFChunk reply;
      // Only the first four bytes of the saved chunk are used; the length after them is written by
      // hand.
      const std::string prefix = reply.SaveToString().substr(0, 4) + std::string("\xE8\x03\x00\x00", 4);
      connection.Send(prefix.data(), prefix.size());
      // One byte every 200 ms keeps the reply unfinished for longer than the test waits; the loop
      // ends on FStop or a failed send.
      while (!FStop.load() && connection.Send("x", 1) == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
  }
  ~TDrippingServer() {
    // FStop is set before the join, so a thread serving a connection leaves after at most one more
    // 200 ms sleep.
    FStop.store(true);
    FListener.Close();
    FThread.join();
  }
  bool Ready = false;

private:
  TSocket FListener;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

TEST_F(ZelnorCli, CtrlCEndsAReadAtOnceAlsoAgainstADrippingServer) {
  TDrippingServer server;
  ASSERT_TRUE(server.Ready);
  pid_t read = StartZelnor({"read", "--format", "hex"});
  ASSERT_GT(read, 0);
  // A second gives zelnor time to connect and to start receiving the dripping reply.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto interrupted = std::chrono::steady_clock::now();
  kill(read, SIGINT);
  TRun run = WaitForZelnor(read);
  // Five seconds bounds how long SIGINT may take to end a read that is waiting in the middle of a
  // reply.
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(5));
  EXPECT_EQ(run.Exit, 0) << run.Err;
  // No whole packet ever arrives, so nothing is printed.
  EXPECT_EQ(run.Out, "");
}

}  // namespace
