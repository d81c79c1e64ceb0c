/*
 * Loads a library with dlopen and looks up its symbols with dlsym, keeping the handle in FHandle.
 * Locate does not load anything: it walks the loader's own search folders and checks whether the
 * file exists in each. Load drops any earlier handle before opening the new one. Function and File
 * work only on the open handle. A failure stores the loader's text in FError, which is kept until
 * a later failure replaces it.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace zelnor {

namespace {

std::string LastLoaderError() {
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

// The folders the loader searches for a library the program opens by name:
// LD_LIBRARY_PATH, the program's run path and the system's folders.
std::vector<std::string> SearchFolders() {
  // A null name gives a handle to the program itself, whose search path dlinfo then reports.
  void* program = ::dlopen(nullptr, RTLD_NOW);
  if (program == nullptr) return {};
  std::vector<std::string> folders;
  Dl_serinfo size{};
  // RTLD_DI_SERINFOSIZE first gives the buffer size and the folder count. The buffer is set up
  // with those before RTLD_DI_SERINFO writes the folder names into it.
  if (::dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0) {
    std::unique_ptr<char[]> buffer(new char[size.dls_size]);
    auto* info = reinterpret_cast<Dl_serinfo*>(buffer.get());
    *info = size;
    if (::dlinfo(program, RTLD_DI_SERINFOSIZE, info) == 0 && ::dlinfo(program, RTLD_DI_SERINFO, info) == 0)
      for (unsigned index = 0; index < info->dls_cnt; ++index) folders.emplace_back(info->dls_serpath[index].dls_name);
  }
  ::dlclose(program);
  return folders;
}

}  // namespace

std::string TSharedLibrary::Locate(const std::string& file) {
  // Any slash makes the name a path that the loader takes as it is, so it is returned without
  // checking that it exists.
  if (file.find('/') != std::string::npos) return file;
  for (const std::string& folder : SearchFolders()) {
    std::string candidate = folder + "/" + file;
    if (::access(candidate.c_str(), F_OK) == 0) return candidate;
  }
  return {};
}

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
