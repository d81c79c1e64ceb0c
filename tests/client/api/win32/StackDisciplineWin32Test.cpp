// 32-bit x86 only, where cdecl and stdcall differ in who removes the
// arguments from the stack.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ExportedCalls.h"
#include "KavZelnor.h"
#include "LoadedLibrary.h"
#include "StackProbe.h"

using namespace zelnor;

namespace {

constexpr uint32_t ScratchLength = 7;

uint32_t Word(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

// Arguments that make each call fail early without a connection: a null
// handle, or for Connect a port where nothing listens; the length variables
// the call must then set to 0 start at ScratchLength.
struct TNullHandleCall {
  int32_t Lengths[2] = {ScratchLength, ScratchLength};
  size_t LengthCount = 0;
  char Buffer[16] = {};

  std::vector<uint32_t> Arguments(std::string_view name) {
    const uint32_t none = 0;
    if (name == "Connect") return {Word("127.0.0.1"), 1, IndexWithNoServer};
    if (name == "GetData" || name == "PutData") {
      LengthCount = 1;
      return {none, Word(&Lengths[0]), Word(Buffer)};
    }
    if (name == "GetAllPackets" || name == "GetLatestPacketAndDiscard") {
      LengthCount = 2;
      return {none, Word(&Lengths[0]), Word(Buffer), Word(&Lengths[1]), Word(Buffer)};
    }
    if (name == "SetMDIO1") return {none, 3, 1};
    if (name == "Go" || name == "Close" || name == "GoClear" || name == "Clear") return {none};
    return {none, 100};
  }
};

class StackDiscipline : public TLoadedLibraryTest {};

// Called with its arguments pushed, each OVX_ and _OVX_ name leaves them for
// its caller to remove and each VBOVX_ name removes exactly its own, and
// both give the same result: 20 with the lengths zeroed for a null handle,
// a null handle with last error 1203 from Connect.
TEST_F(StackDiscipline, EachEntryPointRemovesWhatItsConventionSays) {
  for (size_t i = 0; i < ExportedCalls.size(); ++i) {
    const TExportedCall& call = ExportedCalls[i];
    for (TNameKind kind : NameKinds) {
      std::string name = ExportName(call, kind);
      const void* entry = FLibrary.Entry(name);
      ASSERT_NE(entry, nullptr) << name;
      TNullHandleCall nullHandle;
      std::vector<uint32_t> arguments = nullHandle.Arguments(call.Name);
      ASSERT_EQ(arguments.size(), call.ArgumentCount) << name;

      ::SetLastError(ScratchLength);
      TProbedCall probed = CallProbingStack(entry, arguments);
      DWORD lastError = ::GetLastError();

      uint32_t expectedPopped = kind == TNameKind::Stdcall ? 4 * call.ArgumentCount : 0;
      EXPECT_EQ(probed.PoppedBytes, expectedPopped) << name;
      if (std::string_view(call.Name) == "Connect") {
        EXPECT_EQ(probed.Result, 0u) << name;
        EXPECT_EQ(lastError, static_cast<DWORD>(OVX_ERROR_NO_NET_OR_BAD_PATH)) << name;
      } else {
        EXPECT_EQ(probed.Result, static_cast<uint32_t>(OVX_ERROR_BAD_UNIT)) << name;
        EXPECT_EQ(lastError, ScratchLength) << name << " must leave the caller's last-error value";
      }
      for (size_t length = 0; length < nullHandle.LengthCount; ++length)
        EXPECT_EQ(nullHandle.Lengths[length], 0) << name << " length " << length;
    }
  }
}

}  // namespace
