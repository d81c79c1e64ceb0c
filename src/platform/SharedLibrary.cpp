#include "platform/SharedLibrary.h"

#include <dlfcn.h>
#include <link.h>

namespace zelnor {

namespace {

std::string LastLoaderError() {
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

}  // namespace

TSharedLibrary::~TSharedLibrary() {
  Unload();
}

bool TSharedLibrary::Load(const std::string& file) {
  Unload();
  FHandle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (FHandle == nullptr) FError = LastLoaderError();
  return FHandle != nullptr;
}

void TSharedLibrary::Unload() {
  if (FHandle != nullptr) ::dlclose(FHandle);
  FHandle = nullptr;
}

void* TSharedLibrary::Function(const std::string& name) {
  if (FHandle == nullptr) return nullptr;
  ::dlerror();
  void* address = ::dlsym(FHandle, name.c_str());
  if (address == nullptr) FError = LastLoaderError();
  return address;
}

std::string TSharedLibrary::File() const {
  link_map* map = nullptr;
  if (FHandle == nullptr || ::dlinfo(FHandle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return {};
  return map->l_name;
}

}  // namespace zelnor
