#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "formats/RecordingReader.h"

namespace zelnor::formats {

// The longest record a recording holds: the longest libpcap and capture
// tools read back whole for the recording's link type. A longer packet is
// recorded cut to it, with its whole length noted in the record.
constexpr uint32_t RecordingSnapLength = 262144;

// A new recording of packets, link type RecordingLinkType, microsecond
// stamps.
class TRecordingWriter {
public:
  // Made at path, replacing what is there.
  static TRecordingWriter Create(const std::string& path);

  TRecordingWriter(TRecordingWriter&&) noexcept;
  TRecordingWriter& operator=(TRecordingWriter&&) noexcept;
  ~TRecordingWriter();

  // Empty, or why the file could not be made.
  const std::string& OpenError() const;
  // Records one packet; false when it was longer than RecordingSnapLength
  // and recorded cut.
  bool Write(int64_t seconds, int32_t micros, std::span<const uint8_t> bytes);
  // Writes out what is buffered; false when that fails, errno saying why.
  bool Flush();

private:
  struct TFile;
  explicit TRecordingWriter(std::unique_ptr<TFile> file);
  std::unique_ptr<TFile> FFile;
};

}  // namespace zelnor::formats
