#pragma once

#include <string>

namespace zelnor {

// A shared library loaded at run time (dlopen on Linux, LoadLibraryExW on
// Windows), unloaded when the object goes. A name without a folder is
// looked for where the system looks for libraries: on Linux the program's
// run path among them; on Windows the program's folder and the system
// folder alone, never the current directory or PATH, where a library of that
// name could have been planted. On Windows a path must be a full one (UTF-8).
class TSharedLibrary {
public:
  TSharedLibrary() = default;
  ~TSharedLibrary();
  TSharedLibrary(const TSharedLibrary&) = delete;
  TSharedLibrary& operator=(const TSharedLibrary&) = delete;

  // The file Load(file) would load, found as the system looks for it (a
  // path is itself), so that it can be examined before any of its code runs;
  // empty when it is not found there (on Linux a library known to the
  // loader's cache alone is found only by loading it).
  static std::string Locate(const std::string& file);
  // Loads file, unloading what was loaded before; false with Error() set
  // when the system cannot load it.
  bool Load(const std::string& file);
  void Unload();
  // The address of the exported function name, or null (Error() then says why).
  void* Function(const std::string& name);
  // The file the loaded library came from, as the system found it; empty
  // when none is loaded or the system does not tell.
  std::string File() const;
  // The system's reason for the last failure, one line.
  const std::string& Error() const { return FError; }

private:
  void* FHandle = nullptr;
  std::string FError;
};

#ifdef _WIN32
// The folder the running program was loaded from, without a trailing
// separator (UTF-8); empty when the system does not tell. Only Windows looks
// for libraries there by a path of its own making; Linux takes the run path.
std::string ProgramFolder();
#endif

}  // namespace zelnor
