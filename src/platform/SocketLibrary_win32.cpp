/*
 * Starts Winsock for the object's lifetime; the destructor cleans up only after a successful
 * start, keeping calls paired.
 */
#include "platform/SocketLibrary.h"

#include <winsock2.h>

namespace zelnor {

TSocketLibrary::TSocketLibrary(uint8_t majorVersion, uint8_t minorVersion) {
  WSADATA details;
  FStarted = ::WSAStartup(MAKEWORD(majorVersion, minorVersion), &details) == 0;
}

TSocketLibrary::~TSocketLibrary() {
  if (FStarted) ::WSACleanup();
}

}  // namespace zelnor
