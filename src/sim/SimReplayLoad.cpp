#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "sim/ReplayRecording.h"
#include "sim/SimConfig.h"

namespace zelnor {

namespace {

// What path is when it is there but not a regular file; empty otherwise
// (a missing file is the reader's to report). A FIFO would hold the library's
// loading, and with it the whole server, until some writer came.
std::string NotARegularFile(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || fs::is_regular_file(status)) return {};
  switch (status.type()) {
    case fs::file_type::fifo: return "is a FIFO, not a regular file";
    case fs::file_type::directory: return "is a folder, not a regular file";
    case fs::file_type::socket: return "is a socket, not a regular file";
    case fs::file_type::character:
    case fs::file_type::block: return "is a device, not a regular file";
    default: return "is not a regular file";
  }
}

TReplayRead ReadRegularRecording(const std::string& path) {
  std::string problem = NotARegularFile(path);
  if (!problem.empty()) return {nullptr, problem};
  return ReadReplayRecording(path);
}

}  // namespace

void LoadReplayRecordings(TSimSetting& setting) {
  // Devices replaying one file share its packets.
  std::map<std::string, std::shared_ptr<const TReplayRecording>> read;
  for (TSimDeviceConfig& device : setting.Devices) {
    if (!device.Replay) continue;
    auto& recording = read[device.Replay->Path];
    if (!recording) {
      TReplayRead each = ReadRegularRecording(device.Replay->Path);
      if (!each.Error.empty()) {
        setting.Error = "device " + SimTagText(device.Tag) + ": " + device.Replay->QuotedItem + ": " + each.Error;
        setting.Devices.clear();
        return;
      }
      recording = std::move(each.Recording);
    }
    device.Replay->Recording = recording;
  }
}

}  // namespace zelnor
