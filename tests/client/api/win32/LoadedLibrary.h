#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace zelnor {

// KavZelnor.dll loaded by name, as applications bind to it at run time.
class TLoadedLibrary {
public:
  TLoadedLibrary() : FModule(::LoadLibraryA("KavZelnor.dll")) {}
  ~TLoadedLibrary() {
    if (FModule != nullptr) ::FreeLibrary(FModule);
  }
  TLoadedLibrary(const TLoadedLibrary&) = delete;
  TLoadedLibrary& operator=(const TLoadedLibrary&) = delete;

  HMODULE Module() const { return FModule; }

  const void* Entry(const std::string& name) const {
    return reinterpret_cast<const void*>(::GetProcAddress(FModule, name.c_str()));
  }
  const void* Entry(WORD ordinal) const {
    return reinterpret_cast<const void*>(::GetProcAddress(FModule, MAKEINTRESOURCEA(ordinal)));
  }

private:
  HMODULE FModule;
};

// Tests of the loaded DLL's entry points; each fails at once when it did not
// load.
class TLoadedLibraryTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_NE(FLibrary.Module(), nullptr) << "KavZelnor.dll did not load"; }

  template <typename TEntry>
  TEntry EntryAs(const char* name) const {
    return reinterpret_cast<TEntry>(const_cast<void*>(FLibrary.Entry(name)));
  }

  TLoadedLibrary FLibrary;
};

// An input port index on 127.0.0.1 where nothing listens in the test's
// network namespace (port 60703), so that connecting fails at once.
inline constexpr uint16_t IndexWithNoServer = 15;

}  // namespace zelnor
