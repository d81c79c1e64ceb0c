/*
 * Holds the simulated devices and the board that library calls share. The constructor makes one
 * device per config in list order, then wires each device that has a loop tag to the device
 * carrying that tag. Find and Device map an index to a device: a device listed n-th appears at n
 * or at n plus the device count, depending on its AtOtherIndex flag. A process-wide TSimLibrary
 * builds the board from KAVUSB_SIM on first use and swaps it on reload.
 */
#include "sim/SimBoard.h"

#include <KavUSB.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace zelnor {

TSimBoard::TSimBoard(const std::vector<TSimDeviceConfig>& devices) {
  for (const TSimDeviceConfig& config : devices) FDevices.push_back(std::make_unique<TSimDevice>(config));
  for (size_t i = 0; i < devices.size(); ++i) {
    if (!devices[i].LoopTag) continue;
    for (auto& target : FDevices)
      if (target->Tag() == *devices[i].LoopTag) FDevices[i]->FeedTo(*target);
  }
}

void TSimBoard::Retire() {
  for (auto& device : FDevices) device->Retire();
}

uint32_t TSimBoard::Find(uint32_t startAddress, std::span<const uint8_t> data) const {
  for (size_t i = 0; i < FDevices.size(); ++i) {
    TSimDevice& device = *FDevices[i];
    if (!device.Attached() || !device.EepromHolds(startAddress, data)) continue;
    return static_cast<uint32_t>(device.AtOtherIndex() ? i + FDevices.size() : i);
  }
  return KAVUSB_NO_DEVICE;
}

TSimDevice* TSimBoard::Device(uint32_t index) const {
  const size_t listed = FDevices.size();
  // Each device has two possible indexes, so valid indexes run up to twice the count. With 3
  // devices, index 4 is device 1, but only while that device sits at its other index.
  if (index >= 2 * listed) return nullptr;
  TSimDevice* device = FDevices[index % listed].get();
  return device->AtOtherIndex() == (index >= listed) ? device : nullptr;
}

namespace {

class TSimLibrary {
public:
  std::shared_ptr<TSimBoard> Board() {
    std::lock_guard<std::mutex> guard(FLock);
    if (!FBoard) FBoard = LoadBoard();
    return FBoard;
  }

  void Reload() {
    std::shared_ptr<TSimBoard> fresh = LoadBoard();
    std::shared_ptr<TSimBoard> old;
    {
      std::lock_guard<std::mutex> guard(FLock);
      old = std::exchange(FBoard, std::move(fresh));
    }
    // The old board is retired outside the lock. Callers still holding its shared_ptr keep it
    // alive.
    if (old) old->Retire();
  }

private:
  static std::shared_ptr<TSimBoard> LoadBoard() {
    TSimSetting setting = ParseSimSetting(std::getenv("KAVUSB_SIM"));
    if (setting.Error.empty()) LoadReplayRecordings(setting);
    if (!setting.Error.empty()) std::fprintf(stderr, "KAVUSB_SIM: %s; no device is attached\n", setting.Error.c_str());
    return std::make_shared<TSimBoard>(setting.Devices);
  }

  std::mutex FLock;
  std::shared_ptr<TSimBoard> FBoard;
};

TSimLibrary& Library() {
  static TSimLibrary library;
  return library;
}

}  // namespace

std::shared_ptr<TSimBoard> CurrentSimBoard() { return Library().Board(); }

void ReloadSimBoard() { Library().Reload(); }

}  // namespace zelnor
