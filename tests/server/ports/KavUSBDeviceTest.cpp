// The device library as the server loads it: here the simulated one, and
// files that are missing or lack a function. Built for Linux and, run under
// Wine, for Windows, where the simulated KavUSB.dll lies beside the program.
#include "server/ports/KavUSBDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/SharedLibrary.h"

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace zelnor;

namespace {

#ifdef _WIN32
const std::string SimulatedLibrary = "KavUSB.dll";
const std::string MissingLibrary = "NoSuchDeviceLibrary.dll";
#else
const std::string SimulatedLibrary = "libKavUSB.so";
const std::string MissingLibrary = "libNoSuchDeviceLibrary.so";
#endif

void UseDefaultSimulatedDevices() {
#ifdef _WIN32
  _putenv_s("KAVUSB_SIM", "");
#else
  unsetenv("KAVUSB_SIM");
#endif
}

constexpr uint8_t OutputTag[] = {0x00, 0xED, 0xA5, 0x00};

// The interface reaches the library loaded with the program, here the
// simulated one with its default devices.
TEST(KavUSBDevice, ForwardsEveryOperationToTheLoadedLibrary) {
  UseDefaultSimulatedDevices();
  TKavUSBDevice library;
  EXPECT_EQ(library.Problem(), "");
  const uint8_t missingTag[] = {0x99, 0xED, 0xA5, 0x00};
  uint32_t output = library.GetDeviceByEEPROMData(0, OutputTag);
  ASSERT_NE(output, TDioDevice::NoDevice);
  EXPECT_EQ(library.GetDeviceByEEPROMData(0, missingTag), TDioDevice::NoDevice);

  EXPECT_EQ(library.ConfigureEx(output, 7, {0xFF, 0xFF, 0xFF, 0xFF}, 3), 0u);
  double read = 0.0, write = 1e12;
  EXPECT_EQ(library.StreamSetClocks(output, read, write), 0u);
  EXPECT_LT(write, 1e12) << "the clock the library set is written back";
  EXPECT_EQ(library.StreamOpen(output, false), 0u);
  EXPECT_EQ(library.Write1(output, 3, true), 0u);
  EXPECT_EQ(library.Write1(output, 32, true), 87u);
  std::vector<uint16_t> samples(176, 1);
  int32_t bytes = -1;
  EXPECT_EQ(library.StreamFrame(output, 176, samples.data(), bytes), 0u);
  EXPECT_EQ(bytes, 2 * 176);
  EXPECT_EQ(library.ClearFIFO(output, TDioDevice::ClearStreamFIFO), 0u);
  EXPECT_EQ(library.StreamClose(output), 0u);
  EXPECT_EQ(library.StreamClose(output), 21u);
}

// A file that does not load is passed over for the next one.
TEST(KavUSBDevice, TheFirstFileThatLoadsIsUsed) {
  UseDefaultSimulatedDevices();
  TKavUSBDevice library({MissingLibrary, SimulatedLibrary});
  EXPECT_EQ(library.Problem(), "");
  EXPECT_NE(library.GetDeviceByEEPROMData(0, OutputTag), TDioDevice::NoDevice);
}

// A library named without a folder is examined before it is loaded, so it
// must be found where the system then loads it from.
TEST(KavUSBDevice, ALibraryByNameIsFoundWhereTheSystemLoadsIt) {
  TSharedLibrary library;
  ASSERT_TRUE(library.Load(SimulatedLibrary)) << library.Error();
  const std::string located = TSharedLibrary::Locate(SimulatedLibrary);
  ASSERT_NE(located, "");
  EXPECT_TRUE(std::filesystem::equivalent(located, library.File())) << located << " is not " << library.File();
  EXPECT_EQ(TSharedLibrary::Locate(MissingLibrary), "");
}

struct TBrokenLibrary {
  const char* Name;
  std::vector<std::string> Files;
  std::string Problem;
};

class KavUSBDeviceWithout : public testing::TestWithParam<TBrokenLibrary> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, KavUSBDeviceWithout,
    testing::Values(
        TBrokenLibrary{"Library", {MissingLibrary}, "no device library could be loaded (" + MissingLibrary + ": "},
        TBrokenLibrary{"OneFunction", {PARTIAL_DEVICE_LIBRARY},
                       "the device library " PARTIAL_DEVICE_LIBRARY " has no function DIO_StreamFrame"}),
    [](const auto& info) { return info.param.Name; });

// One line names what is missing; nothing of the library is used, and every
// call answers as if no device were attached.
TEST_P(KavUSBDeviceWithout, NamesWhatIsMissingAndAnswersAsWithNoDevice) {
  TKavUSBDevice library(GetParam().Files);
  EXPECT_EQ(library.Problem().rfind(GetParam().Problem, 0), 0u) << library.Problem();
  EXPECT_NE(library.Problem().find("every port answers as with no device"), std::string::npos);
  EXPECT_EQ(library.Problem().find('\n'), std::string::npos);

  constexpr uint32_t NotFound = 2;
  EXPECT_EQ(library.GetDeviceByEEPROMData(0, OutputTag), TDioDevice::NoDevice);
  EXPECT_EQ(library.ConfigureEx(0, 7, {0, 0, 0, 0}, 0), NotFound);
  double read = 1000.0, write = 1000.0;
  EXPECT_EQ(library.StreamSetClocks(0, read, write), NotFound);
  EXPECT_EQ(library.StreamOpen(0, true), NotFound);
  uint16_t samples[4] = {};
  int32_t bytes = -1;
  EXPECT_EQ(library.StreamFrame(0, 4, samples, bytes), NotFound);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(library.StreamClose(0), NotFound);
  EXPECT_EQ(library.Write1(0, 3, true), NotFound);
  EXPECT_EQ(library.ClearFIFO(0, TDioDevice::ClearStreamFIFO), NotFound);
}

#ifndef _WIN32
// A copy of the simulated library with the owner and mode of a case; the
// server runs what the library holds with its own rights, so one that
// others may change is not used, and no other file is tried instead.
struct TLibraryCopy {
  const char* Name;
  mode_t Mode;
  std::optional<uid_t> Owner;  // the test's own user when none
  std::string Problem;         // empty for a library that is used
};

class KavUSBDeviceCopy : public testing::TestWithParam<TLibraryCopy> {
protected:
  void SetUp() override {
    std::string folder = testing::TempDir() + "kavusb-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    Folder = folder;
    TSharedLibrary simulated;
    ASSERT_TRUE(simulated.Load(SimulatedLibrary)) << simulated.Error();
    Copy = Folder + "/libKavUSB.so";
    std::filesystem::copy_file(simulated.File(), Copy);
  }
  void TearDown() override {
    if (!Folder.empty()) std::filesystem::remove_all(Folder);
  }

  std::string Folder;
  std::string Copy;
};

// Root may give a file away: the case of an owner other than root and the
// server's own user needs it.
constexpr uid_t SomeOtherUser = 4242;

INSTANTIATE_TEST_SUITE_P(
    Cases, KavUSBDeviceCopy,
    testing::Values(TLibraryCopy{"OwnUserAlone", 0755, std::nullopt, ""},
                    TLibraryCopy{"GroupWritable", 0775, std::nullopt, "is writable by its group (mode 0775)"},
                    TLibraryCopy{"EveryoneWritable", 0757, std::nullopt, "is writable by every user (mode 0757)"},
                    TLibraryCopy{"OtherOwner", 0755, SomeOtherUser, "is owned, and so writable, by user 4242"}),
    [](const auto& info) { return info.param.Name; });

TEST_P(KavUSBDeviceCopy, IsUsedOnlyWhenNoOtherUserMayChangeIt) {
  if (GetParam().Owner) {
    if (geteuid() != 0) GTEST_SKIP() << "giving the copy to another user needs root";
    ASSERT_EQ(chown(Copy.c_str(), *GetParam().Owner, static_cast<gid_t>(-1)), 0);
  }
  ASSERT_EQ(chmod(Copy.c_str(), GetParam().Mode), 0);
  UseDefaultSimulatedDevices();
  TKavUSBDevice library({Copy, SimulatedLibrary});
  if (GetParam().Problem.empty()) {
    EXPECT_EQ(library.Problem(), "");
    EXPECT_NE(library.GetDeviceByEEPROMData(0, OutputTag), TDioDevice::NoDevice);
    return;
  }
  EXPECT_EQ(library.Problem(), "the device library " + Copy + " " + GetParam().Problem +
                                   ", so not used; every port answers as with no device");
  EXPECT_EQ(library.GetDeviceByEEPROMData(0, OutputTag), TDioDevice::NoDevice);
}
#else
// A copy of the simulated library with the access list of a case: the
// server runs what the library holds with its own rights, so one that
// others than the system, the Administrators and the program's own account
// may change is not used, and no other file is tried instead.
struct TLibraryAccess {
  const char* Name;
  const wchar_t* Sddl;
  const char* Trustee;  // of the last entry, the one the case is about
  std::string Problem;  // empty for a library that is used
};

class KavUSBDeviceCopy : public testing::TestWithParam<TLibraryAccess> {
protected:
  void SetUp() override {
    Folder = std::filesystem::temp_directory_path() /
             ("kavusb-" + std::to_string(GetCurrentProcessId()) + "-" + GetParam().Name);
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    TSharedLibrary simulated;
    ASSERT_TRUE(simulated.Load(SimulatedLibrary)) << simulated.Error();
    Copy = Folder / "KavUSB.dll";
    std::filesystem::copy_file(simulated.File(), Copy);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }

  // Gives the copy the access list, or says why the system kept another.
  std::string SetAccess(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
      return "the access list does not convert";
    bool set = SetFileSecurityW(Copy.wstring().c_str(), DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    return set ? "" : "the system keeps no access list on the file (error " + std::to_string(GetLastError()) + ")";
  }

  // The copy's owner and access list as the system reads them back.
  std::string AccessList() const {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(Copy.wstring().c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS)
      return "unreadable";
    wchar_t* text = nullptr;
    std::string result = "unconvertible";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr)) {
      result = std::filesystem::path(text).string();
      LocalFree(text);
    }
    LocalFree(descriptor);
    return result;
  }

  std::filesystem::path Folder;
  std::filesystem::path Copy;
};

INSTANTIATE_TEST_SUITE_P(
    Cases, KavUSBDeviceCopy,
    testing::Values(
        TLibraryAccess{"AdministratorsAlone", L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)", "BU", ""},
        TLibraryAccess{"UsersMayModify", L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1301bf;;;BU)", "BU", "is writable by "},
        TLibraryAccess{"EveryoneMayWrite", L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FW;;;WD)", "WD", "is writable by "},
        TLibraryAccess{"AuthenticatedUsersFull", L"D:P(A;;FA;;;SY)(A;;FA;;;AU)", "AU", "is writable by "}),
    [](const auto& info) { return info.param.Name; });

TEST_P(KavUSBDeviceCopy, IsUsedOnlyWhenNoOtherAccountMayChangeIt) {
  if (std::string reason = SetAccess(GetParam().Sddl); !reason.empty()) GTEST_SKIP() << reason;
  // Wine keeps of an access list only what a Unix mode holds: the owner
  // and everyone.
  if (AccessList().find(std::string(";;;") + GetParam().Trustee + ")") == std::string::npos)
    GTEST_SKIP() << "the system did not keep the entry for " << GetParam().Trustee << ": " << AccessList();
  UseDefaultSimulatedDevices();
  const std::string copy = Copy.string();
  TKavUSBDevice library({copy, SimulatedLibrary});
  if (GetParam().Problem.empty()) {
    EXPECT_EQ(library.Problem(), "");
    EXPECT_NE(library.GetDeviceByEEPROMData(0, OutputTag), TDioDevice::NoDevice);
    return;
  }
  const std::string named = "the device library " + copy + " " + GetParam().Problem;
  EXPECT_EQ(library.Problem().rfind(named, 0), 0u) << library.Problem();
  EXPECT_NE(library.Problem().find(", so not used; every port answers as with no device"), std::string::npos)
      << library.Problem();
  EXPECT_EQ(library.GetDeviceByEEPROMData(0, OutputTag), TDioDevice::NoDevice);
}
#endif

}  // namespace
