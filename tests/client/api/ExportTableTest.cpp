// The shared library as an application loads it: by name, at run time.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "KavZelnor.h"
#include "support/ProcessResources.h"

using namespace zelnor;

namespace {

// The functions in export-table order; each is exported as OVX_, _OVX_ and
// VBOVX_ followed by its name.
const char* const Functions[] = {
    "Connect", "SetFreq", "SetBlockSize", "Go",       "SetTimeout", "GetData",       "PutData",
    "Close",   "GoClear", "Clear",        "SetMDIO1", "SetAZero",   "SetPacketBits", "GetAllPackets",
    "GetLatestPacketAndDiscard"};

// Each of the 15 functions is expected under all three prefixes, so ExportedNames yields 45 names.
const char* const Prefixes[] = {"OVX_", "_OVX_", "VBOVX_"};

// Owns one dlopen handle for a test's lifetime; copying is deleted so dlclose runs once per
// successful load.
class TLoadedLibrary {
public:
  // RTLD_NOW resolves every undefined symbol while loading, so a library with an unresolved
  // reference fails here and not at a later call; RTLD_LOCAL keeps its symbols out of the global
  // namespace.
  TLoadedLibrary() : FHandle(dlopen(KAVZELNOR_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
  ~TLoadedLibrary() {
    if (FHandle != nullptr) dlclose(FHandle);
  }
  TLoadedLibrary(const TLoadedLibrary&) = delete;
  TLoadedLibrary& operator=(const TLoadedLibrary&) = delete;

  bool Loaded() const { return FHandle != nullptr; }
  void* Find(const std::string& name) const { return dlsym(FHandle, name.c_str()); }
  template <typename TFunction>
  TFunction* Function(const std::string& name) const {
    return reinterpret_cast<TFunction*>(Find(name));
  }

private:
  void* FHandle;
};

std::set<std::string> ExportedNames() {
  std::set<std::string> names;
  for (const char* function : Functions)
    for (const char* prefix : Prefixes) names.insert(std::string(prefix) + function);
  return names;
}

// The empty thread is started and joined first, so a runtime helper thread that comes with the
// first extra thread is already in before; only threads started by loading change the count.
TEST(ExportTable, LoadingStartsNoThread) {
  // A sanitizer runtime starts a helper thread with the process's first
  // thread; have it started before counting.
  std::thread([] {}).join();
  int before = CountThreads();
  TLoadedLibrary library;
  ASSERT_TRUE(library.Loaded()) << dlerror();
  EXPECT_EQ(CountThreads(), before);
}

TEST(ExportTable, EachFunctionHasOneEntryUnderTwoNamesAndASeparateWrapper) {
  TLoadedLibrary library;
  ASSERT_TRUE(library.Loaded()) << dlerror();
  // Expecting 2 × 15 = 30 distinct addresses shows that no two functions share an entry or a
  // wrapper.
  std::set<void*> addresses;
  for (const char* function : Functions) {
    void* entry = library.Find(std::string("OVX_") + function);
    void* second = library.Find(std::string("_OVX_") + function);
    void* wrapper = library.Find(std::string("VBOVX_") + function);
    ASSERT_NE(entry, nullptr) << function;
    EXPECT_EQ(second, entry) << function;
    ASSERT_NE(wrapper, nullptr) << function;
    EXPECT_NE(wrapper, entry) << function;
    addresses.insert(entry);
    addresses.insert(wrapper);
  }
  EXPECT_EQ(addresses.size(), 2 * std::size(Functions));
}

TEST(ExportTable, NothingElseIsExported) {
  // nm -D lists the dynamic symbol table and --defined-only drops imports, so only what the
  // library defines is compared.
  std::string command = std::string(NM_PROGRAM) + " -D --defined-only " + KAVZELNOR_LIBRARY;
  FILE* listing = popen(command.c_str(), "r");
  ASSERT_NE(listing, nullptr);
  std::set<std::string> defined;
  char line[512];
  while (fgets(line, sizeof line, listing) != nullptr) {
    std::string text(line);
    // The name follows the last space of a line; it is then cut at a version suffix starting with
    // '@' or at the newline fgets keeps.
    std::string name = text.substr(text.find_last_of(' ') + 1);
    name = name.substr(0, name.find_first_of("@\n"));
    defined.insert(name);
  }
  EXPECT_EQ(pclose(listing), 0);
  EXPECT_EQ(defined, ExportedNames());
}

// The wrappers return what the entry points return and leave the same
// out-arguments and last-error value.
TEST(ExportTable, WrappersPassArgumentsAndResultsThrough) {
  TLoadedLibrary library;
  ASSERT_TRUE(library.Loaded()) << dlerror();
  for (const char* prefix : Prefixes) {
    std::string name(prefix);
    // decltype of the header's declaration gives the function type, so every prefix is called with
    // OVX_GetAllPackets's signature.
    auto* getAll = library.Function<decltype(OVX_GetAllPackets)>(name + "GetAllPackets");
    char buffer[8];
    int32_t timeLen = 8;
    int32_t dataLen = 8;
    EXPECT_EQ(getAll(nullptr, &timeLen, buffer, &dataLen, buffer), OVX_ERROR_BAD_UNIT) << prefix;
    EXPECT_EQ(timeLen, 0) << prefix;
    EXPECT_EQ(dataLen, 0) << prefix;

    auto* connect = library.Function<decltype(OVX_Connect)>(name + "Connect");
    // errno is cleared so the check below sees what the failed connect left, not an earlier value.
    errno = 0;
    EXPECT_EQ(connect("no-such-host.invalid", 1, 0), nullptr) << prefix;
    EXPECT_EQ(errno, OVX_ERROR_NO_NET_OR_BAD_PATH) << prefix;

    auto* setLine = library.Function<decltype(OVX_SetMDIO1)>(name + "SetMDIO1");
    EXPECT_EQ(setLine(nullptr, 3, 1), OVX_ERROR_BAD_UNIT) << prefix;
  }
}

}  // namespace
