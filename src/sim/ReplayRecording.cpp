/*
 * Reads a whole recording through the formats packet reader. Each record's bytes are copied, and
 * its seconds and microseconds become one double stamp. The size limit is checked as records
 * arrive, so reading stops at the first record past MaxReplayBytes. A reader error throws away
 * everything read so far.
 */
#include "sim/ReplayRecording.h"

#include "formats/PacketRecording.h"
#include "sim/SimLimits.h"

namespace zelnor {

TReplayRead ReadReplayRecording(const std::string& path) {
  if (!formats::RecordingsAvailable())
    return {nullptr, "replay is not available in this build (it was built without libpcap)"};
  formats::TPacketRecordingReader reader(formats::TRecordingReader::OpenFile(path));
  auto recording = std::make_shared<TReplayRecording>();
  size_t totalBytes = 0;
  while (std::optional<formats::TRecord> record = reader.Next()) {
    // Each record costs its bytes plus ReplayRecordCostBytes, so many small records reach the
    // limit sooner than their bytes alone would.
    totalBytes += record->Bytes.size() + ReplayRecordCostBytes;
    if (totalBytes > MaxReplayBytes)
      return {nullptr, "more than " + std::to_string(MaxReplayBytes) + " bytes of packets, counting " +
                           std::to_string(ReplayRecordCostBytes) + " more for each record"};
    recording->Packets.push_back({std::vector<uint8_t>(record->Bytes.begin(), record->Bytes.end()),
                                  static_cast<double>(record->Seconds) + static_cast<double>(record->Micros) / 1e6});
  }
  if (!reader.Error().empty()) return {nullptr, reader.Error()};
  recording->Packets.shrink_to_fit();
  return {std::move(recording), {}};
}

}  // namespace zelnor
