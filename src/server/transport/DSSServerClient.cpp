/*
 * Bridges one transport connection to its owner's handlers: the connection's callbacks record
 * which event to run and hand FFire to the main loop, which calls that handler on the main thread.
 * The shared send budget and receive pool are function-local statics, so every connection of the
 * process draws on the same two bounds. The destructor joins the connection's threads before
 * giving back the connection slot.
 */
#include "server/transport/DServerSocks.h"

#include <utility>

namespace zelnor {

TDSSServerClient::TDSSServerClient(TDServerSock& owner, TSocket socket)
    : FOwner(owner),
      FFire([this] { FireEvent(); }),
      FConnection(*this, {.MaxReceivedBytes = MaxUnhandedReceiveBytes,
                          .ReceivePool = &ServerReceivePool(),
                          .MaxQueuedSendBytes = MaxQueuedSendBytes,
                          .SharedBudget = &ServerSendBudget()}) {
  // A connection whose threads could not be created (at the system's thread
  // limit) is dropped quietly before the owner hears of it.
  FCreated = FConnection.Open(std::move(socket));
}

TDSSServerClient::~TDSSServerClient() {
  FConnection.Join();
  GiveBackConnectionSlot();
}

void TDSSServerClient::FireEvent() {
  if (FEvent == nullptr || !*FEvent) return;
  try {
    (*FEvent)(FOwner, *this);
  } catch (...) {
    // A handler's failure must not end the connection.
  }
  // Set only after the disconnect handler has run; ReapConnections frees the connection on this
  // flag.
  if (FEvent == &FOwner.OnDisconnect) FEndDelivered = true;
}

TSendBudget& ServerSendBudget() {
  static TSendBudget budget(MaxServerQueuedSendBytes, QueuedMessageCostBytes);
  return budget;
}

transport::TReceivePool& ServerReceivePool() {
  static transport::TReceivePool pool({.SharedBytes = MaxServerReceivedBytes,
                                       .ReservedBytes = LargestRequestBytes,
                                       .ReadAheadBytes = ReadAheadBytes,
                                       .FloorBytes = GuaranteedReceiveBytes});
  return pool;
}

void TDSSServerClient::Received() {
  if (FOwner.OnRead) Deliver(FOwner.OnRead);
}

void TDSSServerClient::Ended() {
  if (FOwner.OnDisconnect) Deliver(FOwner.OnDisconnect);
}

void TDSSServerClient::PassedBound() {
  FOwner.ReportCutOff();
}

void TDSSServerClient::WaitForThread(TThread& thread) {
  FOwner.MainLoop().WaitForThread(thread);
}

void TDSSServerClient::Deliver(const TDSSEvent& event) {
  // Set just before the hand-off, which waits until FireEvent has run, so the handler read is the
  // one chosen here.
  FEvent = &event;
  FOwner.MainLoop().RunOnMainThread(FFire);
}

}  // namespace zelnor
