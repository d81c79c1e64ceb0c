#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Recordings of input packets: pcap files, one record per packet, the
// packet's bytes as the record's data and its time stamp as the record's.
// zelnor read --output writes them; a simulated input plays them back.

// The link type of a recording: LINKTYPE_USER0, kept for data of no
// registered link layer, so that capture tools show the bytes as they are.
constexpr int RecordingLinkType = 147;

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
