#pragma once

#include <cstdint>

namespace zelnor {

// Keeps the system's socket library started while it lives, asking for the
// given version (Winsock on Windows); where sockets need no start-up it does
// nothing. Starts and stops nest, so several owners may each hold one.
class TSocketLibrary {
public:
  TSocketLibrary(uint8_t majorVersion, uint8_t minorVersion);
  ~TSocketLibrary();
  TSocketLibrary(const TSocketLibrary&) = delete;
  TSocketLibrary& operator=(const TSocketLibrary&) = delete;

  // False when the start failed; socket calls then fail as they would anyway.
  bool Started() const { return FStarted; }

private:
  bool FStarted = false;
};

}  // namespace zelnor
