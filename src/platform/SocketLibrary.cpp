#include "platform/SocketLibrary.h"

namespace zelnor {

// POSIX sockets need no start-up.
TSocketLibrary::TSocketLibrary(uint8_t, uint8_t) : FStarted(true) {}

TSocketLibrary::~TSocketLibrary() = default;

}  // namespace zelnor
