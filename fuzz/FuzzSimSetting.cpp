// Any KAVUSB_SIM value: either devices, at most MaxSimDevices of them, or
// none with one short line of printable text that says why.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/SimConfig.h"
#include "sim/SimLimits.h"

using namespace zelnor;

namespace {

// The longest message: a device's quoted text and an option's, each cut at
// MaxQuotedChars, with the longest wording around them.
constexpr size_t MaxMessageChars = 4 * MaxQuotedChars + 120;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

bool Printable(const std::string& text) {
  for (char ch : text)
    if (ch < 0x20 || ch >= 0x7F) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  const TSimSetting setting = ParseSimSetting(value.c_str());
  if (setting.Error.empty()) {
    Require(setting.Devices.size() <= MaxSimDevices);
  } else {
    Require(setting.Devices.empty());
    Require(setting.Error.size() <= MaxMessageChars);
    Require(Printable(setting.Error));
  }
  return 0;
}
