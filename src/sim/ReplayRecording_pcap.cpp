/*
 * Reads a pcap file whole into a replay recording using libpcap. ReadReplayRecording opens the
 * file with microsecond stamps and checks its link type. ReadPackets then copies each record and
 * stops at the first problem, whose text names the record counted from 1. Any problem throws away
 * the packets read so far and returns only the text. TPcapCloser closes the file on every return.
 */
#include <pcap/pcap.h>

#include <memory>

#include "sim/ReplayRecording.h"
#include "sim/SimLimits.h"

namespace {

struct TPcapCloser {
  void operator()(pcap_t* file) const { pcap_close(file); }
};
using TPcapFile = std::unique_ptr<pcap_t, TPcapCloser>;

std::string RecordText(size_t index) { return "record " + std::to_string(index + 1); }

// "1 record", "2 records".
std::string RecordsText(size_t count) { return std::to_string(count) + (count == 1 ? " record" : " records"); }

// The packets of an open file, or the problem with them.
std::string ReadPackets(pcap_t* file, TReplayRecording& recording) {
  size_t totalBytes = 0;
  for (;;) {
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int result = pcap_next_ex(file, &header, &data);
    // For a file, PCAP_ERROR_BREAK means no records are left. Any other result but 1 is an error,
    // reported with the number of records read before it.
    if (result == PCAP_ERROR_BREAK) break;
    if (result != 1) return "after " + RecordsText(recording.Packets.size()) + ": " + pcap_geterr(file);
    const size_t index = recording.Packets.size();
    // A caplen below len means the record was cut short when it was captured.
    if (header->caplen < header->len)
      return RecordText(index) + " was cut to " + std::to_string(header->caplen) + " of its " +
             std::to_string(header->len) + " bytes when it was recorded";
    if (header->caplen == 0) return RecordText(index) + " is empty";
    // Each record counts ReplayRecordCostBytes on top of its bytes toward MaxReplayBytes.
    totalBytes += header->caplen + ReplayRecordCostBytes;
    if (totalBytes > MaxReplayBytes)
      return "more than " + std::to_string(MaxReplayBytes) + " bytes of packets, counting " +
             std::to_string(ReplayRecordCostBytes) + " more for each record";
    recording.Packets.push_back(
        {std::vector<uint8_t>(data, data + header->caplen),
         static_cast<double>(header->ts.tv_sec) + static_cast<double>(header->ts.tv_usec) / 1e6});
  }
  // An empty file is an error even though it read cleanly.
  if (recording.Packets.empty()) return "holds no packet";
  recording.Packets.shrink_to_fit();
  return {};
}

}  // namespace

TReplayRead ReadReplayRecording(const std::string& path) {
  char error[PCAP_ERRBUF_SIZE] = {};
  // Asking for microsecond precision makes ts.tv_usec microseconds, which the division by 1e6 at
  // the copy relies on.
  TPcapFile file(pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, error));
  if (!file) return {nullptr, std::string("cannot read it: ") + error};
  int linkType = pcap_datalink(file.get());
  if (linkType != RecordingLinkType)
    return {nullptr, "link type " + std::to_string(linkType) + ", not " + std::to_string(RecordingLinkType) +
                         " (USER0) as packet recordings have"};
  auto recording = std::make_shared<TReplayRecording>();
  std::string problem = ReadPackets(file.get(), *recording);
  if (!problem.empty()) return {nullptr, problem};
  return {std::move(recording), {}};
}
