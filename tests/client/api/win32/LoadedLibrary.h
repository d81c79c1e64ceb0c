#pragma once

#include <windows.h>

#include <string>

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
