/*
 * Each handle owns one socket, which its destructor frees before the other members.
 */
#include "client/api/VClientSock.h"

namespace zelnor {

TVClientSock::TVClientSock(bool readPort) : FSock(std::make_unique<TDClientSock>()), FReadPort(readPort) {}

TVClientSock::~TVClientSock() {
  FSock.reset();
}

}  // namespace zelnor
