#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>

#include "KavZelnor.h"
#include "LoadedLibrary.h"

using namespace zelnor;

namespace {

class CallingConvention : public TLoadedLibraryTest {};

// The header's own pointer types, as a C caller declares them: a stdcall
// pointer to VBOVX_GetAllPackets and a cdecl one to OVX_GetAllPackets (one
// and the same convention on x86-64).
TEST_F(CallingConvention, TypedPointersOfBothConventionsGetTheSameAnswers) {
  auto stdcallEntry = EntryAs<decltype(&VBOVX_GetAllPackets)>("VBOVX_GetAllPackets");
  auto cdeclEntry = EntryAs<decltype(&OVX_GetAllPackets)>("OVX_GetAllPackets");
  char buffer[16];
  int32_t timeLen = 8, dataLen = 16;
  EXPECT_EQ(stdcallEntry(nullptr, &timeLen, buffer, &dataLen, buffer), OVX_ERROR_BAD_UNIT);
  EXPECT_EQ(timeLen, 0);
  EXPECT_EQ(dataLen, 0);
  timeLen = 8, dataLen = 16;
  EXPECT_EQ(cdeclEntry(nullptr, &timeLen, buffer, &dataLen, buffer), OVX_ERROR_BAD_UNIT);
  EXPECT_EQ(timeLen, 0);
  EXPECT_EQ(dataLen, 0);

  auto stdcallConnect = EntryAs<decltype(&VBOVX_Connect)>("VBOVX_Connect");
  auto cdeclConnect = EntryAs<decltype(&OVX_Connect)>("_OVX_Connect");
  ::SetLastError(0);
  EXPECT_EQ(stdcallConnect("127.0.0.1", 1, IndexWithNoServer), nullptr);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(OVX_ERROR_NO_NET_OR_BAD_PATH));
  ::SetLastError(0);
  EXPECT_EQ(cdeclConnect("127.0.0.1", 1, IndexWithNoServer), nullptr);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(OVX_ERROR_NO_NET_OR_BAD_PATH));
}

}  // namespace
