#include "platform/SharedLibrary.h"

#include <windows.h>

#include <string_view>

namespace {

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

}  // namespace

TSharedLibrary::~TSharedLibrary() {
  Unload();
}

bool TSharedLibrary::Load(const std::string& file) {
  Unload();
  // No message box for a library that cannot be loaded; the caller reports it.
  UINT previousMode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  FHandle = ::LoadLibraryA(file.c_str());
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

std::string ProgramFolder() {
  char path[MAX_PATH];
  DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return {};
  std::string_view program(path, length);
  return std::string(program.substr(0, program.find_last_of("\\/")));
}
