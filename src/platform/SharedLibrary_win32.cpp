#include "platform/SharedLibrary.h"

#include <windows.h>

#include <string_view>
#include <vector>

#include "platform/WideText.h"

namespace zelnor {

namespace {

// A name alone is looked for in the program's own folder and in the system
// folder, never in the current directory or on PATH, where anyone may have
// put a library of that name. A path is loaded from there, and what it
// imports from its own folder and the system folder; the system refuses a
// relative one.
constexpr DWORD SearchForName = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
constexpr DWORD SearchForPath = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;

// The longest path the system has, in UTF-16 units.
constexpr size_t MaxProgramPathChars = 32768;

bool HasFolder(const std::string& file) {
  return file.find_first_of("\\/") != std::string::npos;
}

// The system's text for error, on one line.
std::string SystemMessage(DWORD error) {
  char* text = nullptr;
  DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 ? std::string(text, length) : "system error " + std::to_string(error);
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message + " (" + std::to_string(error) + ")";
}

// The file module was loaded from (the program for none), UTF-8; empty when
// the system does not tell.
std::string ModuleFile(HMODULE module) {
  // Long paths need more than MAX_PATH; a full buffer means the name was cut.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return Utf8(path);
    }
    if (path.size() >= MaxProgramPathChars) return {};
    path.resize(path.size() * 2);
  }
}

}  // namespace

std::string TSharedLibrary::Locate(const std::string& file) {
  if (HasFolder(file)) return file;
  // Where SearchForName looks, in its order.
  wchar_t system[MAX_PATH];
  UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  std::vector<std::string> folders = {ProgramFolder()};
  if (length > 0 && length < MAX_PATH) folders.push_back(Utf8(std::wstring_view(system, length)));
  for (const std::string& folder : folders) {
    std::string candidate = folder + "\\" + file;
    if (!folder.empty() && ::GetFileAttributesW(Utf16(candidate).c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
  }
  return {};
}

TSharedLibrary::~TSharedLibrary() {
  Unload();
}

bool TSharedLibrary::Load(const std::string& file) {
  Unload();
  // No message box for a library that cannot be loaded; the caller reports it.
  UINT previousMode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  FHandle = ::LoadLibraryExW(Utf16(file).c_str(), nullptr, HasFolder(file) ? SearchForPath : SearchForName);
  DWORD error = ::GetLastError();
  ::SetErrorMode(previousMode);
  if (FHandle == nullptr) FError = SystemMessage(error);
  return FHandle != nullptr;
}

void TSharedLibrary::Unload() {
  if (FHandle != nullptr) ::FreeLibrary(static_cast<HMODULE>(FHandle));
  FHandle = nullptr;
}

void* TSharedLibrary::Function(const std::string& name) {
  if (FHandle == nullptr) return nullptr;
  FARPROC address = ::GetProcAddress(static_cast<HMODULE>(FHandle), name.c_str());
  if (address == nullptr) FError = SystemMessage(::GetLastError());
  return reinterpret_cast<void*>(address);
}

std::string TSharedLibrary::File() const {
  if (FHandle == nullptr) return {};
  return ModuleFile(static_cast<HMODULE>(FHandle));
}

std::string ProgramFolder() {
  std::string path = ModuleFile(nullptr);
  return path.substr(0, path.find_last_of("\\/"));
}

}  // namespace zelnor
