/*
 * Parses the KAVUSB_SIM value into device configs. An unset or blank value yields one device per
 * server port, carrying that port's tag, and "none" yields no device. Otherwise the value is split
 * at ';' into items. Each item goes to a TDeviceParser, which reads the first comma-separated part
 * as the tag and the rest as key=value options. Any problem throws EBadSetting with a finished
 * message, and ParseSimSetting turns that into the setting's Error with no devices. CheckDevices
 * then checks relations that no single item shows.
 */
#include "sim/SimConfig.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "protocol/PortTable.h"
#include "sim/SimLimits.h"

namespace zelnor {

namespace {

// A server's ports, each with a device of its tag.
constexpr auto DefaultTags = [] {
  std::array<uint32_t, protocol::ServerPortCount> tags{};
  for (size_t index = 0; index < tags.size(); ++index) tags[index] = protocol::ServerPorts[index].DeviceTag();
  return tags;
}();
// Ordered as TSimOp, so a name's position here is the index into a device's Failures.
constexpr std::string_view OpNames[SimOpCount] = {"configure", "clocks", "open", "frame", "close"};

// A parse failure carries the finished message up to the setting's top.
struct EBadSetting {
  std::string Message;
};

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Keeps empty parts, each one trimmed: "a,,b" gives three parts with an empty middle one, and an
// empty text gives one empty part.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = text.find(separator);
    parts.push_back(Trim(text.substr(0, at)));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The whole text must be digits of the base. Signs, spaces, trailing text and values past 32 bits
// all fail, so "12x" and "" both give nullopt.
std::optional<uint32_t> ParseNumber(std::string_view text, int base) {
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Exactly 8 characters are required, so "00001234" passes but "1234" does not.
std::optional<uint32_t> ParseTag(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  return ParseNumber(text, 16);
}

// The text as it may be printed on one line: control bytes, bytes beyond
// ASCII, quotes and backslashes escaped, and cut at MaxQuotedChars with the
// length of the whole.
std::string Quoted(std::string_view text) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string printable;
  size_t shown = 0;
  for (; shown < text.size(); ++shown) {
    const auto byte = static_cast<unsigned char>(text[shown]);
    std::string escaped(1, static_cast<char>(byte));
    // Bytes outside 0x20 to 0x7E become \xHH; a tab becomes \x09.
    if (byte < 0x20 || byte >= 0x7F)
      escaped = std::string("\\x") + Hex[byte >> 4] + Hex[byte & 0xF];
    else if (byte == '"' || byte == '\\')
      escaped = std::string("\\") + static_cast<char>(byte);
    // An escape is never split: the loop stops once the next escape would pass MaxQuotedChars, and
    // shown < size then marks the text as cut.
    if (printable.size() + escaped.size() > MaxQuotedChars) break;
    printable += escaped;
  }
  if (shown == text.size()) return "\"" + printable + "\"";
  // Cut text ends in ... plus the full byte count, as in "abc..." (500 bytes).
  return "\"" + printable + "...\" (" + std::to_string(text.size()) + " bytes)";
}

class TDeviceParser {
public:
  explicit TDeviceParser(std::string_view item) : FItem(item) {}

  TSimDeviceConfig Parse() {
    // Split always returns at least one part, so parts[0] exists even when the item has no comma.
    std::vector<std::string_view> parts = Split(FItem, ',');
    FTag = ParseTag(parts[0]);
    if (!FTag) Fail("the tag must be 8 hexadecimal digits");
    TSimDeviceConfig device(*FTag);
    // ParseOption may move i past a second part, as unplug does for its for:MS half.
    for (size_t i = 1; i < parts.size(); ++i) ParseOption(parts, i, device);
    // Pace is checked only after all options are read, so it may come before or after replay in
    // the item.
    if (FPaceItem && !device.Replay) Fail(Quoted(*FPaceItem) + ": pace belongs to replay=FILE");
    if (device.Replay) device.Replay->ClockPace = FClockPace;
    return device;
  }

  // Names the device by its tag once that is read, and by its whole item
  // before, so that no part of the setting is printed twice.
  [[noreturn]] void Fail(const std::string& problem) const {
    throw EBadSetting{"device " + (FTag ? SimTagText(*FTag) : Quoted(FItem)) + ": " + problem};
  }

private:
  // The option at parts[at]; one that spans two parts moves at past both.
  void ParseOption(const std::vector<std::string_view>& parts, size_t& at, TSimDeviceConfig& device) {
    std::string_view option = parts[at];
    size_t equals = option.find('=');
    if (equals == std::string_view::npos) Fail(Quoted(option) + " is not key=value");
    std::string_view key = Trim(option.substr(0, equals));
    std::string_view value = Trim(option.substr(equals + 1));
    // Keys compare exactly as written, so "Bits=1" is an unknown key, unlike "none", which matches
    // in any case.
    if (key == "bits")
      device.PacketBits = ParseCount(option, key, value, MaxPacketBits);
    else if (key == "gap")
      device.GapSamples = ParseCount(option, key, value, MaxGapSamples);
    else if (key == "fail")
      ParseFailure(option, value, device);
    else if (key == "loop")
      ParseLoop(option, value, device);
    else if (key == "replay")
      ParseReplay(option, value, device);
    else if (key == "pace")
      ParsePace(option, value);
    else if (key == "unplug")
      ParseUnplug(option, value, at + 1 < parts.size() ? parts[++at] : std::string_view(), device);
    else if (key == "plug")
      ParsePlug(option, value, device);
    else if (key == "refuse")
      ParseRefuse(option, value, device);
    else
      Fail(Quoted(option) + ": unknown key (known: bits, gap, fail, loop, replay, pace, unplug, plug, refuse)");
  }

  // unplug=after:N,for:MS, its two halves split at the comma.
  void ParseUnplug(std::string_view option, std::string_view value, std::string_view duration,
                   TSimDeviceConfig& device) {
    std::string whole(option);
    if (!duration.empty()) whole += "," + std::string(duration);
    Once(whole, "unplug");
    if (!value.starts_with("after:") || !duration.starts_with("for:"))
      Fail(Quoted(whole) + ": expected unplug=after:N,for:MS");
    // Skipping the 6 characters of "after:" leaves N. An N of 0 is refused.
    std::optional<uint32_t> after = ParseNumber(Trim(value.substr(6)), 10);
    if (!after || *after == 0) Fail(Quoted(whole) + ": N must be a whole number from 1 to 4294967295");
    device.Unplug = TSimUnplug{.AfterTransfers = *after, .ForMs = AbsentMs(whole, duration.substr(4))};
  }

  void ParsePlug(std::string_view option, std::string_view value, TSimDeviceConfig& device) {
    Once(option, "plug");
    if (!value.starts_with("after:")) Fail(Quoted(option) + ": expected plug=after:MS");
    device.PlugAfterMs = AbsentMs(option, value.substr(6));
  }

  void ParseRefuse(std::string_view option, std::string_view value, TSimDeviceConfig& device) {
    Once(option, "refuse");
    if (!value.starts_with("clock:")) Fail(Quoted(option) + ": expected refuse=clock:HZ");
    std::optional<uint32_t> hz = ParseNumber(Trim(value.substr(6)), 10);
    if (!hz || *hz == 0 || *hz > MaxClockHz)
      Fail(Quoted(option) + ": HZ must be a whole number from 1 to " + std::to_string(static_cast<uint32_t>(MaxClockHz)));
    device.RefusedClockHz = hz;
  }

  // MS may be 0, unlike the counts, so plug=after:0 and for:0 are accepted.
  uint32_t AbsentMs(std::string_view option, std::string_view text) {
    std::optional<uint32_t> ms = ParseNumber(Trim(text), 10);
    if (!ms || *ms > MaxAbsentMs)
      Fail(Quoted(option) + ": MS must be a whole number from 0 to " + std::to_string(MaxAbsentMs));
    return *ms;
  }

  uint32_t ParseCount(std::string_view option, std::string_view key, std::string_view value, uint32_t maximum) {
    Once(option, std::string(key));
    std::optional<uint32_t> count = ParseNumber(value, 10);
    if (!count || *count < 1 || *count > maximum)
      Fail(Quoted(option) + ": " + std::string(key) + " must be a whole number from 1 to " + std::to_string(maximum));
    return *count;
  }

  void ParseFailure(std::string_view option, std::string_view value, TSimDeviceConfig& device) {
    size_t colon = value.find(':');
    if (colon == std::string_view::npos) Fail(Quoted(option) + ": expected fail=OP:STATUS or fail=OP:STATUS@N");
    std::string_view opName = Trim(value.substr(0, colon));
    std::string_view rest = Trim(value.substr(colon + 1));
    auto op = std::find(std::begin(OpNames), std::end(OpNames), opName);
    if (op == std::end(OpNames))
      Fail(Quoted(option) + ": unknown operation (known: configure, clocks, open, frame, close)");
    // Each operation may have one failure per item: fail=open:5 and fail=frame:7 can both be
    // given, but not two for open.
    Once(option, "fail for " + std::string(opName));

    // Without '@', the whole rest is STATUS and FromCall keeps its default of 1. So "frame:7@3"
    // fails frame calls from the third one on, and "frame:7" fails them from the first.
    size_t at = rest.find('@');
    std::optional<uint32_t> status = ParseNumber(Trim(rest.substr(0, at)), 10);
    if (!status || *status == 0) Fail(Quoted(option) + ": STATUS must be a whole number from 1 to 4294967295");
    TSimFailure failure{.Status = *status};
    if (at != std::string_view::npos) {
      std::optional<uint32_t> fromCall = ParseNumber(Trim(rest.substr(at + 1)), 10);
      if (!fromCall || *fromCall == 0) Fail(Quoted(option) + ": N must be a whole number from 1 to 4294967295");
      failure.FromCall = *fromCall;
    }
    device.Failures[static_cast<size_t>(op - std::begin(OpNames))] = failure;
  }

  void ParseLoop(std::string_view option, std::string_view value, TSimDeviceConfig& device) {
    Once(option, "loop");
    std::optional<uint32_t> target = ParseTag(value);
    if (!target) Fail(Quoted(option) + ": the tag must be 8 hexadecimal digits");
    // Only self-feeding is caught here. Loops between different devices are checked in
    // CheckDevices once every item is read.
    if (*target == device.Tag) Fail(Quoted(option) + ": a device cannot feed itself");
    device.LoopTag = target;
  }

  void ParseReplay(std::string_view option, std::string_view value, TSimDeviceConfig& device) {
    Once(option, "replay");
    if (value.empty()) Fail(Quoted(option) + ": the file name is missing");
    device.Replay.emplace();
    device.Replay->Path = std::string(value);
    device.Replay->QuotedItem = Quoted(option);
  }

  void ParsePace(std::string_view option, std::string_view value) {
    Once(option, "pace");
    if (value != "recording" && value != "clock") Fail(Quoted(option) + ": pace is recording or clock");
    FPaceItem = option;
    FClockPace = value == "clock";
  }

  // FSeen belongs to one parser, so a key may repeat across devices but not within one item.
  void Once(std::string_view option, const std::string& what) {
    if (std::find(FSeen.begin(), FSeen.end(), what) != FSeen.end()) Fail(Quoted(option) + ": " + what + " given twice");
    FSeen.push_back(what);
  }

  std::string_view FItem;
  std::optional<uint32_t> FTag;
  std::vector<std::string> FSeen;
  // The pace=... item, applied once the whole item is read.
  std::optional<std::string_view> FPaceItem;
  bool FClockPace = false;
};

// Throws on the first problem met in list order: a tag listed twice, a loop to an unlisted tag,
// two outputs feeding one input, a loop into a replaying device, or a loop from a device that is
// itself fed.
void CheckDevices(const std::vector<TSimDeviceConfig>& devices) {
  auto listed = [&](uint32_t tag) {
    return std::count_if(devices.begin(), devices.end(), [tag](const TSimDeviceConfig& d) { return d.Tag == tag; });
  };
  for (const TSimDeviceConfig& device : devices) {
    std::string name = "device " + SimTagText(device.Tag);
    if (listed(device.Tag) > 1) throw EBadSetting{name + " is listed twice"};
    if (!device.LoopTag) continue;
    std::string loop = name + ", \"loop=" + SimTagText(*device.LoopTag) + "\": ";
    if (listed(*device.LoopTag) == 0) throw EBadSetting{loop + "no listed device has that tag"};
    // The device itself always matches, hence > 1. Devices without a loop never match, because
    // device.LoopTag is engaged here.
    auto feeders = std::count_if(devices.begin(), devices.end(),
                                 [&](const TSimDeviceConfig& d) { return d.LoopTag == device.LoopTag; });
    if (feeders > 1) throw EBadSetting{loop + "that device is fed by another output already"};
    if (std::any_of(devices.begin(), devices.end(), [&](const TSimDeviceConfig& d) {
          return d.Tag == *device.LoopTag && d.Replay;
        }))
      throw EBadSetting{loop + "that device replays a recording"};
    // This refuses chains: if A feeds B and B feeds C, the check fails at B, since something feeds
    // B.
    if (std::any_of(devices.begin(), devices.end(), [&](const TSimDeviceConfig& d) {
          return d.LoopTag == device.Tag;
        }))
      throw EBadSetting{loop + "a device fed by a loop cannot feed another"};
  }
}

}  // namespace

// to_chars writes no leading zeros, so they are padded back: 0x1A2B gives "00001A2B".
std::string SimTagText(uint32_t tag) {
  char text[9];
  auto [end, error] = std::to_chars(text, text + 8, tag, 16);
  std::string digits(text, end);
  std::transform(digits.begin(), digits.end(), digits.begin(), [](char c) { return std::toupper(c); });
  return std::string(8 - digits.size(), '0') + digits;
}

TSimDeviceConfig::TSimDeviceConfig(uint32_t tag) : Tag(tag), PacketBits(DefaultPacketBits), GapSamples(DefaultGapSamples) {}

TSimSetting ParseSimSetting(const char* value) {
  TSimSetting setting;
  // A null value reads as empty, so unset and blank both give the default devices.
  std::string_view text = Trim(value == nullptr ? std::string_view() : std::string_view(value));
  if (text.empty()) {
    for (uint32_t tag : DefaultTags) setting.Devices.emplace_back(tag);
    return setting;
  }
  // "none" is matched in any case and leaves no devices and no error.
  if (EqualsIgnoringCase(text, "none")) return setting;
  try {
    for (std::string_view item : Split(text, ';')) {
      // Empty items are skipped, so a trailing or doubled ';' is allowed. A value made only of
      // separators lists nothing and fails below.
      if (item.empty()) continue;
      // The count is checked before each push, so the error comes at item MaxSimDevices + 1.
      if (setting.Devices.size() == MaxSimDevices)
        throw EBadSetting{"more than " + std::to_string(MaxSimDevices) + " devices listed"};
      setting.Devices.push_back(TDeviceParser(item).Parse());
    }
    if (setting.Devices.empty()) throw EBadSetting{"no device listed (\"none\" attaches none)"};
    CheckDevices(setting.Devices);
  } catch (const EBadSetting& bad) {
    // Any failure discards every device parsed so far, so a setting is used whole or not at all.
    setting.Devices.clear();
    setting.Error = bad.Message;
  }
  return setting;
}

}  // namespace zelnor
