#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "ExportedCalls.h"
#include "KavZelnor.h"
#include "LoadedLibrary.h"

using namespace zelnor;

namespace {

// Where a call through a declaration lands: taking a declared function's
// address may give the import library's stub, one indirect jump (FF 25)
// through the import table slot the loader wrote the address into. On x86
// the jump names the slot; on x86-64 it names it relative to the next
// instruction.
const void* CallTarget(const void* declared) {
  const auto* code = static_cast<const uint8_t*>(declared);
  if (code[0] != 0xFF || code[1] != 0x25) return declared;
#if defined(__x86_64__)
  int32_t displacement;
  std::memcpy(&displacement, code + 2, sizeof displacement);
  const auto* importSlot = reinterpret_cast<const void* const*>(code + 6 + displacement);
#else
  const void* const* importSlot;
  std::memcpy(&importSlot, code + 2, sizeof importSlot);
#endif
  return *importSlot;
}

class ExportTable : public TLoadedLibraryTest {};

TEST_F(ExportTable, EveryNameResolvesToTheEntryPointOfItsOrdinal) {
  for (size_t i = 0; i < ExportedCalls.size(); ++i)
    for (TNameKind kind : NameKinds) {
      std::string name = ExportName(ExportedCalls[i], kind);
      const void* byName = FLibrary.Entry(name);
      EXPECT_NE(byName, nullptr) << name;
      EXPECT_EQ(byName, FLibrary.Entry(ExportOrdinal(i, kind))) << name << " @" << ExportOrdinal(i, kind);
    }
  EXPECT_EQ(FLibrary.Entry(WORD{ExportCount + 1}), nullptr);
}

TEST_F(ExportTable, CdeclPairsShareOneEntryPointAndStdcallOnesAreSeparate) {
  std::set<const void*> cdeclEntries;
  std::set<const void*> stdcallEntries;
  for (const TExportedCall& call : ExportedCalls) {
    const void* cdeclEntry = FLibrary.Entry(ExportName(call, TNameKind::Cdecl));
    const void* stdcallEntry = FLibrary.Entry(ExportName(call, TNameKind::Stdcall));
    EXPECT_EQ(FLibrary.Entry(ExportName(call, TNameKind::CdeclSecond)), cdeclEntry) << call.Name;
    EXPECT_NE(stdcallEntry, cdeclEntry) << call.Name;
    cdeclEntries.insert(cdeclEntry);
    stdcallEntries.insert(stdcallEntry);
  }
  EXPECT_EQ(cdeclEntries.size(), ExportedCalls.size());
  EXPECT_EQ(stdcallEntries.size(), ExportedCalls.size());
}

// The export directory as the loader reads it: exactly the 45 names, each on
// its ordinal, and no other export (no decorated stdcall name, no runtime
// or codec symbol).
TEST_F(ExportTable, HoldsExactlyTheTableUnderOrdinalsOneToFortyFive) {
  const auto* image = reinterpret_cast<const BYTE*>(FLibrary.Module());
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(image + directory.VirtualAddress);
  EXPECT_EQ(exports->Base, 1u);
  EXPECT_EQ(exports->NumberOfFunctions, ExportCount);
  ASSERT_EQ(exports->NumberOfNames, ExportCount);

  const auto* names = reinterpret_cast<const DWORD*>(image + exports->AddressOfNames);
  const auto* nameOrdinals = reinterpret_cast<const WORD*>(image + exports->AddressOfNameOrdinals);
  std::map<std::string, DWORD> exported;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i)
    exported[reinterpret_cast<const char*>(image + names[i])] = exports->Base + nameOrdinals[i];

  std::map<std::string, DWORD> expected;
  for (size_t i = 0; i < ExportedCalls.size(); ++i)
    for (TNameKind kind : NameKinds) expected[ExportName(ExportedCalls[i], kind)] = ExportOrdinal(i, kind);
  EXPECT_EQ(exported, expected);
}

// A C or C++ caller that includes the header and links the import library
// binds each declaration, cdecl or stdcall, to the export of that name.
TEST_F(ExportTable, HeaderDeclarationsBindThroughTheImportLibrary) {
#define ZELNOR_CALL_ENTRIES(name)                                                                  \
  {reinterpret_cast<const void*>(&OVX_##name), reinterpret_cast<const void*>(&_OVX_##name),        \
   reinterpret_cast<const void*>(&VBOVX_##name)}
  const std::array<std::array<const void*, 3>, 15> bound = {{
      ZELNOR_CALL_ENTRIES(Connect),
      ZELNOR_CALL_ENTRIES(SetFreq),
      ZELNOR_CALL_ENTRIES(SetBlockSize),
      ZELNOR_CALL_ENTRIES(Go),
      ZELNOR_CALL_ENTRIES(SetTimeout),
      ZELNOR_CALL_ENTRIES(GetData),
      ZELNOR_CALL_ENTRIES(PutData),
      ZELNOR_CALL_ENTRIES(Close),
      ZELNOR_CALL_ENTRIES(GoClear),
      ZELNOR_CALL_ENTRIES(Clear),
      ZELNOR_CALL_ENTRIES(SetMDIO1),
      ZELNOR_CALL_ENTRIES(SetAZero),
      ZELNOR_CALL_ENTRIES(SetPacketBits),
      ZELNOR_CALL_ENTRIES(GetAllPackets),
      ZELNOR_CALL_ENTRIES(GetLatestPacketAndDiscard),
  }};
#undef ZELNOR_CALL_ENTRIES
  for (size_t i = 0; i < ExportedCalls.size(); ++i)
    for (TNameKind kind : NameKinds) {
      std::string name = ExportName(ExportedCalls[i], kind);
      EXPECT_EQ(CallTarget(bound[i][static_cast<size_t>(kind)]), FLibrary.Entry(name)) << name;
    }
}

}  // namespace
