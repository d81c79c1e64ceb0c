#include "sim/ReplayRecording.h"
#include "sim/SimConfig.h"

void LoadReplayRecordings(TSimSetting& setting) {
  for (TSimDeviceConfig& device : setting.Devices) {
    if (!device.Replay) continue;
    TReplayRead read = ReadReplayRecording(device.Replay->Path);
    if (!read.Error.empty()) {
      setting.Error = "device " + SimTagText(device.Tag) + ": " + device.Replay->QuotedItem + ": " + read.Error;
      setting.Devices.clear();
      return;
    }
    device.Replay->Recording = std::move(read.Recording);
  }
}
