#include "client/api/VClientSock.h"

namespace zelnor {

TVClientSock::TVClientSock(bool readPort) : FSock(std::make_unique<TDClientSock>()), FReadPort(readPort) {
  FSock->OnRead = [this](TDClientSock&) { DataArrived(*this); };
  FSock->OnDisconnect = [this](TDClientSock&) { DataArrived(*this); };
}

TVClientSock::~TVClientSock() {
  FSock.reset();
}

void DataArrived(TVClientSock& handle) {
  // A release while the count is 1 fails and changes nothing.
  handle.FDataSignal.Release(1);
}

}  // namespace zelnor
