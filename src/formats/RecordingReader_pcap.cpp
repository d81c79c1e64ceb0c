/*
 * Reads recordings through libpcap. TFile holds the pcap handle, which TPcapCloser closes when the
 * reader goes, together with the reason the open failed. Both Open functions always return a
 * reader, with either the handle or OpenError filled in. Next maps pcap_next_ex onto TStep and
 * points the record at libpcap's own packet buffer, which is why a record stays valid only until
 * the next call.
 */
#include <pcap/pcap.h>

#include "formats/RecordingReader.h"

namespace zelnor::formats {

namespace {

struct TPcapCloser {
  void operator()(pcap_t* file) const { pcap_close(file); }
};

}  // namespace

struct TRecordingReader::TFile {
  std::unique_ptr<pcap_t, TPcapCloser> Pcap;
  // Empty when the handle opened.
  std::string OpenError;
};

bool RecordingsAvailable() { return true; }

TRecordingReader TRecordingReader::OpenFile(const std::string& path) {
  auto file = std::make_unique<TFile>();
  char error[PCAP_ERRBUF_SIZE] = {};
  // Microsecond precision is asked for so that tv_usec holds microseconds, whatever precision the
  // file was written with.
  file->Pcap.reset(pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, error));
  // libpcap wrote the reason into error. The reader is returned anyway, and the caller must check
  // OpenError.
  if (!file->Pcap) file->OpenError = error;
  return TRecordingReader(std::move(file));
}

TRecordingReader TRecordingReader::OpenStream(std::FILE* stream, bool owned) {
  auto file = std::make_unique<TFile>();
  char error[PCAP_ERRBUF_SIZE] = {};
  // Once open, libpcap owns the stream and closes it with the handle
  // (standard input excepted).
  file->Pcap.reset(pcap_fopen_offline_with_tstamp_precision(stream, PCAP_TSTAMP_PRECISION_MICRO, error));
  if (!file->Pcap) {
    // A failed open leaves the stream with the caller, so an owned one is closed here and an
    // unowned one is left open.
    if (owned) std::fclose(stream);
    file->OpenError = error;
  }
  return TRecordingReader(std::move(file));
}

TRecordingReader::TRecordingReader(std::unique_ptr<TFile> file) : FFile(std::move(file)) {}
TRecordingReader::TRecordingReader(TRecordingReader&&) noexcept = default;
TRecordingReader& TRecordingReader::operator=(TRecordingReader&&) noexcept = default;
TRecordingReader::~TRecordingReader() = default;

const std::string& TRecordingReader::OpenError() const { return FFile->OpenError; }

// The handle is null when the open failed, so this is only valid after an empty OpenError.
int TRecordingReader::LinkType() const { return pcap_datalink(FFile->Pcap.get()); }

TRecordingReader::TStep TRecordingReader::Next(TRecord& record) {
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  int result = pcap_next_ex(FFile->Pcap.get(), &header, &data);
  // For a file, PCAP_ERROR_BREAK from pcap_next_ex means that no packets are left.
  if (result == PCAP_ERROR_BREAK) return TStep::End;
  // Any result other than 1, a read error included, is reported as Failed, and pcap_geterr then
  // holds the reason.
  if (result != 1) return TStep::Failed;
  // The span points into libpcap's buffer, which the next pcap_next_ex reuses. caplen counts the
  // bytes stored, and len counts the packet as it was.
  record.Bytes = std::span<const uint8_t>(data, header->caplen);
  record.WholeLength = header->len;
  record.Seconds = header->ts.tv_sec;
  record.Micros = static_cast<int32_t>(header->ts.tv_usec);
  return TStep::Record;
}

std::string TRecordingReader::FailureText() const { return pcap_geterr(FFile->Pcap.get()); }

}  // namespace zelnor::formats
