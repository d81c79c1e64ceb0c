/*
 * Writes recordings through libpcap. A dead handle, which captures nothing, carries the link type,
 * the snap length and microsecond precision into the dump file's header. The dumper opened on it
 * writes one record for each Write call. Create always returns a writer, with OpenError set if
 * either step failed.
 */
#include <pcap/pcap.h>

#include <algorithm>

#include "formats/RecordingWriter.h"

namespace zelnor::formats {

namespace {

struct TPcapCloser {
  // This overload lets the same deleter close the dumper as well as the handle.
  void operator()(pcap_t* handle) const { pcap_close(handle); }
  void operator()(pcap_dumper_t* dumper) const { pcap_dump_close(dumper); }
};

}  // namespace

struct TRecordingWriter::TFile {
  std::unique_ptr<pcap_t, TPcapCloser> Pcap;
  // Declared last, so that it is closed before the handle it belongs to.
  std::unique_ptr<pcap_dumper_t, TPcapCloser> Dumper;
  std::string OpenError;
};

TRecordingWriter TRecordingWriter::Create(const std::string& path) {
  auto file = std::make_unique<TFile>();
  // The snap length given here is the one written into the file header that readers check records
  // against.
  file->Pcap.reset(pcap_open_dead_with_tstamp_precision(RecordingLinkType, static_cast<int>(RecordingSnapLength),
                                                        PCAP_TSTAMP_PRECISION_MICRO));
  if (!file->Pcap) {
    file->OpenError = "libpcap has no writer for link type " + std::to_string(RecordingLinkType);
  } else {
    file->Dumper.reset(pcap_dump_open(file->Pcap.get(), path.c_str()));
    // A failure to open the file leaves its reason on the handle, not in a buffer.
    if (!file->Dumper) file->OpenError = pcap_geterr(file->Pcap.get());
  }
  return TRecordingWriter(std::move(file));
}

TRecordingWriter::TRecordingWriter(std::unique_ptr<TFile> file) : FFile(std::move(file)) {}
TRecordingWriter::TRecordingWriter(TRecordingWriter&&) noexcept = default;
TRecordingWriter& TRecordingWriter::operator=(TRecordingWriter&&) noexcept = default;
TRecordingWriter::~TRecordingWriter() = default;

const std::string& TRecordingWriter::OpenError() const { return FFile->OpenError; }

bool TRecordingWriter::Write(int64_t seconds, int32_t micros, std::span<const uint8_t> bytes) {
  pcap_pkthdr header{};
  header.ts.tv_sec = static_cast<time_t>(seconds);
  // The caller must keep micros below one million, since the value is stored as given.
  header.ts.tv_usec = micros;
  header.len = static_cast<bpf_u_int32>(bytes.size());
  // For example, a packet of 300000 bytes gets len 300000 and caplen 262144. Only the first 262144
  // bytes are stored, and Write returns false.
  header.caplen = std::min(header.len, RecordingSnapLength);
  // pcap_dump takes the dumper in its generic u_char* user argument, so the dumper is cast to that
  // type.
  pcap_dump(reinterpret_cast<u_char*>(FFile->Dumper.get()), &header, bytes.data());
  return header.caplen == header.len;
}

// pcap_dump_flush returns 0 on success and -1 on failure.
bool TRecordingWriter::Flush() { return pcap_dump_flush(FFile->Dumper.get()) == 0; }

}  // namespace zelnor::formats
