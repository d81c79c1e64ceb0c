/*
 * Checks how the KAVUSB_SIM setting text becomes a device list, through LoadSetting and FindTag: a
 * table of valid and invalid settings with the tags expected at each index and the error texts
 * expected, the limit of 16 devices, and the shape of the error line for huge or unprintable
 * input. LoadSetting returns the error text, empty on success, and every test ends with
 * LoadSetting(nullptr) so the next one starts from the default devices.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SimTestSupport.h"

namespace zelnor {

namespace simtest {
namespace {

// The devices a null, empty or blank setting gives, as the first three table rows show; also used
// to check that every unlisted default is absent.
const std::vector<uint32_t> DefaultTags = {InputTag0, InputTag1, InputTag2, OutputTag};

// One table row: the setting passed to LoadSetting, the tags expected at device indices 0, 1, and
// so on, and the texts the error must contain.
struct TSettingCase {
  const char* Setting;
  std::vector<uint32_t> Present;  // in index order
  // Empty for a valid setting; otherwise texts the error line must contain.
  std::vector<std::string> ErrorNames;
};

class SimSetting : public testing::TestWithParam<TSettingCase> {
protected:
  // Restores the default devices even when a case fails, so no case inherits another's devices.
  void TearDown() override { LoadSetting(nullptr); }
};

TEST_P(SimSetting, PresentsTheListedDevicesOrNoneWithAnError) {
  const TSettingCase& c = GetParam();
  std::string errors = LoadSetting(c.Setting);
  if (c.ErrorNames.empty()) {
    EXPECT_EQ(errors, "");
  } else {
    // Only the prefix is checked here; the exact wording of each reason is left to the row's
    // ErrorNames.
    EXPECT_NE(errors.find("KAVUSB_SIM"), std::string::npos) << errors;
    for (const std::string& name : c.ErrorNames) EXPECT_NE(errors.find(name), std::string::npos) << errors;
  }
  // The index follows the setting's order, not the tag's value: "00A5ED00;00A5ED10" puts the
  // output at 0 and the input at 1.
  for (uint32_t i = 0; i < c.Present.size(); ++i) EXPECT_EQ(FindTag(c.Present[i]), i);
  for (uint32_t tag : DefaultTags) {
    // With an error Present is empty, so this proves a rejected setting leaves no device at all,
    // not even the defaults.
    if (std::find(c.Present.begin(), c.Present.end(), tag) == c.Present.end()) {
      EXPECT_EQ(FindTag(tag), KAVUSB_NO_DEVICE) << std::hex << tag;
    }
  }
  double hz = 0;
  // The index equal to the device count is one past the last, and the library answers it with
  // status 55.
  EXPECT_EQ(DIO_StreamSetClocks(static_cast<uint32_t>(c.Present.size()), &hz, &hz), 55u) << "index past the last device";
}

// Blank settings give the defaults, "none" in any letter case gives no device, spaces and
// lower-case tags are accepted, and every other row is refused with the named texts.
INSTANTIATE_TEST_SUITE_P(
    Table, SimSetting,
    testing::Values(
        TSettingCase{nullptr, DefaultTags, {}}, TSettingCase{"", DefaultTags, {}}, TSettingCase{"  ", DefaultTags, {}},
        TSettingCase{"none", {}, {}}, TSettingCase{"NONE", {}, {}},
        TSettingCase{"00A5ED00;00A5ED10", {OutputTag, InputTag0}, {}},
        TSettingCase{" 00a5ed12 , bits=8 , gap=1 ; ", {InputTag2}, {}},
        TSettingCase{"00A5ED10,fail=open:5@2,fail=frame:31;00A5ED00,loop=00A5ED10", {InputTag0, OutputTag}, {}},
        TSettingCase{"00A5ED10,unplug=after:5,for:100,bits=8;00A5ED00,plug=after:0", {InputTag0, OutputTag}, {}},
        TSettingCase{"00A5ED10,refuse=clock:12345", {InputTag0}, {}},
        TSettingCase{"00A5ED10,refuse=12345", {}, {"\"refuse=12345\"", "refuse=clock:HZ"}},
        TSettingCase{"00A5ED10,refuse=clock:0", {}, {"\"refuse=clock:0\"", "from 1 to 40000000"}},
        TSettingCase{"00A5ED10,refuse=clock:5,refuse=clock:6", {}, {"\"refuse=clock:6\"", "twice"}},
        TSettingCase{"00A5ED1", {}, {"\"00A5ED1\"", "8 hexadecimal digits"}},
        TSettingCase{"00A5ED1G", {}, {"\"00A5ED1G\""}},
        TSettingCase{"00A5ED10;;x", {}, {"\"x\""}},
        TSettingCase{" ; ;; ", {}, {"no device listed"}},
        TSettingCase{"00A5ED10,bits=0", {}, {"\"bits=0\"", "from 1 to 65536"}},
        TSettingCase{"00A5ED10,bits=65537", {}, {"\"bits=65537\""}},
        TSettingCase{"00A5ED10,gap=-3", {}, {"\"gap=-3\""}},
        TSettingCase{"00A5ED10,bits", {}, {"\"bits\"", "key=value"}},
        TSettingCase{"00A5ED10,unplug=after:5", {}, {"\"unplug=after:5\"", "unplug=after:N,for:MS"}},
        TSettingCase{"00A5ED10,unplug=after:5,bits=8", {}, {"\"unplug=after:5,bits=8\"", "unplug=after:N,for:MS"}},
        TSettingCase{"00A5ED10,unplug=for:5,after:5", {}, {"unplug=after:N,for:MS"}},
        TSettingCase{"00A5ED10,unplug=after:0,for:5", {}, {"N must be a whole number from 1"}},
        TSettingCase{"00A5ED10,unplug=after:2,for:3600001", {}, {"MS must be a whole number from 0 to 3600000"}},
        TSettingCase{"00A5ED10,unplug=after:1,for:1,unplug=after:2,for:2", {}, {"unplug given twice"}},
        TSettingCase{"00A5ED10,plug=5", {}, {"\"plug=5\"", "plug=after:MS"}},
        TSettingCase{"00A5ED10,plug=after:-1", {}, {"\"plug=after:-1\"", "from 0 to 3600000"}},
        TSettingCase{"00A5ED10,colour=red", {}, {"\"colour=red\"", "unknown key"}},
        TSettingCase{"00A5ED10,bits=8,bits=9", {}, {"\"bits=9\"", "twice"}},
        TSettingCase{"00A5ED10,fail=open", {}, {"\"fail=open\"", "OP:STATUS"}},
        TSettingCase{"00A5ED10,fail=read:5", {}, {"\"fail=read:5\"", "unknown operation"}},
        TSettingCase{"00A5ED10,fail=open:0", {}, {"\"fail=open:0\"", "STATUS"}},
        TSettingCase{"00A5ED10,fail=open:5@0", {}, {"\"fail=open:5@0\"", "N must"}},
        TSettingCase{"00A5ED10,fail=open:5,fail=open:6", {}, {"\"fail=open:6\"", "twice"}},
        TSettingCase{"00A5ED10;00a5ed10", {}, {"00A5ED10", "listed twice"}},
        TSettingCase{"00A5ED00,loop=00A5ED13", {}, {"loop=00A5ED13", "no listed device"}},
        TSettingCase{"00A5ED00,loop=00A5ED00", {}, {"\"loop=00A5ED00\"", "itself"}},
        TSettingCase{"00A5ED10;00A5ED00,loop=00A5ED10;00A5ED01,loop=00A5ED10", {}, {"loop=00A5ED10", "another output"}},
        TSettingCase{"00A5ED10,loop=00A5ED11;00A5ED11;00A5ED00,loop=00A5ED10", {}, {"loop=00A5ED11", "cannot feed"}},
        TSettingCase{"00A5ED10,loop=1234", {}, {"\"loop=1234\""}}));

TEST(SimSettingLimit, MoreThanSixteenDevicesIsAnError) {
  std::string setting;
  // Tags 00000000 to 0000000F for i below 16, then 00000010 for i = 16: 17 distinct tags, so the
  // refusal is for the count and not for a duplicate.
  for (int i = 0; i < 17; ++i) setting += (i ? ";" : "") + std::string("000000") + (i < 16 ? "0" : "1") + "0123456789ABCDEF"[i % 16];
  std::string errors = LoadSetting(setting.c_str());
  EXPECT_NE(errors.find("more than 16 devices"), std::string::npos) << errors;
  // The whole setting is refused; the first 16 devices are not kept.
  EXPECT_EQ(FindTag(0x00000000), KAVUSB_NO_DEVICE);
  // A plain TEST has no TearDown, so the reset is done here.
  LoadSetting(nullptr);
}

// A hostile setting still gives one short printable line that names what
// is wrong, and no part of the setting twice.
TEST(SimSettingMessage, HostileSettingsGiveOneShortPrintableLine) {
  constexpr size_t ShortLine = 200;
  struct TCase {
    const char* Name;
    std::string Setting;
    std::string Names;
  };
  // Far longer than the line may be, so the message must give a size, not the text: "bits=" plus
  // these 131000 digits is reported as 131005 bytes.
  const std::string longValue(131000, '7');
  const TCase cases[] = {
      {"control bytes", std::string("00A5ED1\x1b[2J\n\r\x01"), "\\x1B[2J\\x0A\\x0D\\x01"},
      {"bytes beyond ASCII", "00A5ED10,colour=\xC3\xA9", "colour=\\xC3\\xA9"},
      {"quotes and backslashes", "00A5ED10,x=\"\\", "x=\\\"\\\\"},
      {"131,000 separators", std::string(131000, ';'), "no device listed"},
      {"131,000 separators around a bad item", std::string(65500, ';') + "zz" + std::string(65500, ';'), "\"zz\""},
      {"a 131 KB value", "00A5ED10,bits=" + longValue, "(131005 bytes)"},
      {"a 131 KB item", longValue, "(131000 bytes)"},
      {"131,000 options", "00A5ED10" + std::string(131000, ','), "key=value"},
      {"131,000 devices", [] {
         std::string devices;
         // 131000 / 9 = 14555 copies of a nine-character item; the expected text is the count
         // limit, though each copy after the first is also a duplicate.
         for (int i = 0; i < 131000 / 9; ++i) devices += "00A5ED10;";
         return devices;
       }(), "more than 16 devices"},
  };
  for (const TCase& c : cases) {
    std::string errors = LoadSetting(c.Setting.c_str());
    ASSERT_FALSE(errors.empty()) << c.Name;
    // The first newline is the last character: exactly one line, however many faults the setting
    // holds.
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << c.Name << ": " << errors;
    EXPECT_LE(errors.size(), ShortLine) << c.Name << ": " << errors;
    // Every character before the newline is printable ASCII; control and high bytes show as \xNN
    // escapes, as the first two cases expect.
    EXPECT_TRUE(std::all_of(errors.begin(), errors.end() - 1, [](char ch) { return ch >= 0x20 && ch < 0x7F; }))
        << c.Name << ": " << errors;
    EXPECT_NE(errors.find(c.Names), std::string::npos) << c.Name << ": " << errors;
    // A refused setting presents no device, whatever the fault.
    EXPECT_EQ(FindTag(InputTag0), KAVUSB_NO_DEVICE) << c.Name;
  }
  LoadSetting(nullptr);
}

// Each rejected option is quoted once, and the device is then named by its
// tag rather than by its whole text.
TEST(SimSettingMessage, NamesTheDeviceByItsTagAndTheOptionOnce) {
  std::string errors = LoadSetting("00A5ED10,bits=8,colour=red");
  EXPECT_NE(errors.find("device 00A5ED10: \"colour=red\": unknown key"), std::string::npos) << errors;
  // The valid bits=8 option is not repeated; only the rejected option is quoted, after the
  // device's tag.
  EXPECT_EQ(errors.find("bits=8"), std::string::npos) << errors;
  LoadSetting(nullptr);
}

}  // namespace
}  // namespace simtest

}  // namespace zelnor
