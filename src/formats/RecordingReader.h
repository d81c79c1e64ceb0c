#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

// Recordings of packets: pcap files, one record per packet, the packet's
// bytes as the record's data and its time stamp as the record's. zelnor read
// --output writes them; zelnor write and convert and a simulated input read
// them.

namespace zelnor::formats {

// The link type of a recording: LINKTYPE_USER0, kept for data of no
// registered link layer, so that capture tools show the bytes as they are.
constexpr int RecordingLinkType = 147;

// One record as read: valid until the next one is read.
struct TRecord {
  std::span<const uint8_t> Bytes;
  // The packet's length when it was recorded; more than Bytes holds when the
  // record was cut to the recording's longest record.
  uint32_t WholeLength;
  // The time stamp: seconds since 1970-01-01 00:00 UTC and microseconds.
  int64_t Seconds;
  int32_t Micros;
};

// Whether this build reads and writes recordings at all: builds without
// libpcap (the Windows ones) do neither, and every file fails to open.
bool RecordingsAvailable();

// A recording read record by record, so that a pipe is read once and a long
// recording never sits in memory whole. Whatever its link type; checking it
// is the reader's user's.
class TRecordingReader {
public:
  enum class TStep { Record, End, Failed };

  // The file at path.
  static TRecordingReader OpenFile(const std::string& path);
  // A stream already open; it is closed with the reader when owned
  // (standard input never is), or at once when it is not a recording.
  static TRecordingReader OpenStream(std::FILE* stream, bool owned);

  TRecordingReader(TRecordingReader&&) noexcept;
  TRecordingReader& operator=(TRecordingReader&&) noexcept;
  ~TRecordingReader();

  // Empty, or why the file could not be opened as a recording.
  const std::string& OpenError() const;
  // The link type of an open recording.
  int LinkType() const;
  // Fills record with the next one; Failed when the file breaks off or is
  // not read, FailureText then saying why.
  TStep Next(TRecord& record);
  std::string FailureText() const;

private:
  struct TFile;
  explicit TRecordingReader(std::unique_ptr<TFile> file);
  std::unique_ptr<TFile> FFile;
};

}  // namespace zelnor::formats
