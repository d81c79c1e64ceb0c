#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelnor {

// Recordings of input packets that a simulated input plays back, read whole
// (formats/RecordingReader.h has their format).

struct TReplayPacket {
  std::vector<uint8_t> Bytes;
  // The record's time stamp, in seconds since 1970-01-01 00:00 UTC.
  double Seconds;
};

struct TReplayRecording {
  std::vector<TReplayPacket> Packets;
};

struct TReplayRead {
  std::shared_ptr<const TReplayRecording> Recording;
  // Empty, or what is wrong with the file, in words that follow its name.
  std::string Error;
};

// Reads the whole recording at path: at least one packet, none empty, none
// cut short when it was recorded, MaxReplayBytes at most of packet bytes and
// ReplayRecordCostBytes for each record.
// Where this build has no pcap reader, every path gives an error saying so.
TReplayRead ReadReplayRecording(const std::string& path);

}  // namespace zelnor
