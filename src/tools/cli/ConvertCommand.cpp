#include "tools/cli/ConvertCommand.h"

#include <pcap/pcap.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "sim/ReplayRecording.h"
#include "tools/cli/CliError.h"
#include "tools/cli/VcdSink.h"

namespace {

struct TPcapCloser {
  void operator()(pcap_t* handle) const { pcap_close(handle); }
};
using TPcapFile = std::unique_ptr<pcap_t, TPcapCloser>;

TPcapFile OpenRecording(const std::string& path) {
  char error[PCAP_ERRBUF_SIZE] = "";
  TPcapFile file(pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, error));
  if (!file) throw ECliError("cannot read " + path + ": " + error);
  int linkType = pcap_datalink(file.get());
  if (linkType != RecordingLinkType)
    throw ECliError(path + " is not a recording of packets: its link type is " + std::to_string(linkType) +
                    ", not " + std::to_string(RecordingLinkType));
  return file;
}

std::unique_ptr<TPacketSink> OpenWaveform(const TConvertOptions& options) {
  TVcdHeading heading{VcdProgramName(), options.Port.Name(), options.ClockHz, options.PacketBits};
  if (options.Output.empty()) return MakeVcdSink(heading, stdout, false, "standard output");
  std::FILE* file = std::fopen(options.Output.c_str(), "wb");
  if (file == nullptr) throw ECliError("cannot open " + options.Output + ": " + std::strerror(errno));
  return MakeVcdSink(heading, file, true, options.Output);
}

}  // namespace

uint64_t RunConvert(const TConvertOptions& options) {
  TPcapFile recording = OpenRecording(options.Input);
  std::unique_ptr<TPacketSink> sink = OpenWaveform(options);
  uint64_t packets = 0;
  uint64_t cut = 0;
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  int outcome;
  while ((outcome = pcap_next_ex(recording.get(), &header, &data)) == 1) {
    if (header->caplen < header->len) ++cut;
    TStampTime stamp = TStampTime::FromEpoch(header->ts.tv_sec, static_cast<int32_t>(header->ts.tv_usec));
    if (!sink->Write(stamp, std::span<const uint8_t>(data, header->caplen))) return packets;
    ++packets;
  }
  if (outcome != PCAP_ERROR_BREAK)
    throw ECliError("cannot read " + options.Input + ": " + pcap_geterr(recording.get()));
  sink->Finish();
  if (cut > 0)
    std::fprintf(stderr, "zelnor: %llu packets were recorded cut; the waveform shows what was recorded of them\n",
                 static_cast<unsigned long long>(cut));
  return packets;
}
