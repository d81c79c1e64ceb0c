#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/HostAddress.h"
#include "platform/Socket.h"
#include "platform/SocketLibrary.h"
#include "client/transport/ClientConnection.h"

namespace zelnor {

// Bytes a client connection may hold received and not yet taken by its owner.
// The owner takes them only during its data calls, so a server that sends this
// much while none runs is disconnected rather than allowed to fill memory.
constexpr size_t MaxClientUnhandedReceiveBytes = 128u << 20;
// Bytes of requests a client connection may hold queued or in sending: room
// for the largest request whole (a body of MaxChunkBodyLength and its 8-byte
// prefix). Configuration calls do not wait for a reply, so a server that
// stops reading would otherwise let a caller fill memory without end; past
// it the connection is dropped and the calls on it fail.
constexpr size_t MaxClientQueuedSendBytes = (64u << 20) + 8;

// The address ResolveHost gives when there is none; no connection can be made
// to it.
constexpr uint32_t NoHostAddress = NoIPv4Address;

// The IPv4 address (network byte order) of a host given as classic dotted
// text or as a name; a name is looked up with the thread-safe resolver and its
// first IPv4 address taken. NoHostAddress when there is none, also for a
// name whose first address is 0.0.0.0.
uint32_t ResolveHost(const std::string& host);

class TDClientSock;

// Sender is the client socket that reports.
using TDClientEvent = std::function<void(TDClientSock& Sender)>;

// The client's TCP connection to one port server, with its events called
// directly on the thread that reports them (the caller's for OnConnect, the
// receive thread's for the others); their errors are swallowed. A call that
// waits for replies holds the receive side (TReceivingCall) and takes them
// from the socket itself; the receive thread takes what comes between calls.
class TDClientSock : private TClientConnectionEvents {
public:
  TDClientSock();
  // Shuts the connection down and waits for both threads; never waits on the
  // network beyond the shut-down.
  virtual ~TDClientSock();
  TDClientSock(const TDClientSock&) = delete;
  TDClientSock& operator=(const TDClientSock&) = delete;

  // Connects to host (dotted IPv4 or a name) on the low 16 bits of port,
  // blocking; once per object. ErrorSuccess, ErrorNoNetwork (no socket) or
  // ErrorNoNetOrBadPath (the attempt failed, no address, or the threads could
  // not be started).
  // A timeoutMs other than NoConnectTimeout bounds the wait for the
  // connection; unbounded, it takes as long as the system tries.
  int32_t Connect(const std::string& host, int32_t port, uint32_t timeoutMs = NoConnectTimeout);
  // Sends one message after every earlier one and returns at once, never
  // waiting for the network (what cannot go out at once goes through the send
  // thread); an empty one is ignored. After the connection has ended it is
  // never sent. One that would pass MaxClientQueuedSendBytes cuts the
  // connection off.
  void Send(std::string message) { FConnection.Send(std::move(message)); }
  // Everything received and not yet taken (possibly nothing).
  std::string TakeReceived() { return FConnection.TakeReceived(); }
  // A call's hold on receiving, which TReceivingCall takes for its scope:
  // one call at a time (another waits), and what came since the last call,
  // the end of the connection included, is taken in at its start.
  void BeginCall() { FConnection.BeginCall(); }
  void EndCall() { FConnection.EndCall(); }
  // Only inside a call: waits at most timeoutMs for bytes or the end of the
  // connection, and takes in what came for TakeReceived (after the end, the
  // socket no longer counts as connected). False when nothing came in time.
  // The bytes a call takes in are not reported by OnRead.
  bool AwaitReceived(uint32_t timeoutMs) { return FConnection.AwaitReceived(timeoutMs); }
  // Shuts the connection down in both directions while its socket is open;
  // from then on it no longer counts as connected.
  void Close();
  // True from a successful Connect until Close, a cut-off, or until the
  // receive thread begins to end.
  bool Connected() const { return FConnected.load(std::memory_order_acquire); }
  // True once the connection was cut off because the server passed one of
  // its bounds (MaxClientUnhandedReceiveBytes, MaxClientQueuedSendBytes).
  bool WasCutOff() const { return FConnection.WasCutOff(); }

  TDClientEvent OnConnect;
  // Bytes the receive thread took in between calls.
  TDClientEvent OnRead;
  TDClientEvent OnDisconnect;

private:
  void Received() override;
  void Ending() override;
  void Ended() override;
  void PassedBound() override;
  void Fire(const TDClientEvent& event);

  // Winsock 2.0 on Windows, held by each connection rather than started when
  // the library loads, so that nothing runs under the system's loader lock;
  // first, so that it outlives the socket.
  TSocketLibrary FSocketLibrary{2, 0};
  std::atomic<bool> FConnected{false};
  // Last, so that its threads are gone before any member they use.
  TClientConnection FConnection;
};

// One call's hold on receiving from a client socket, for its scope.
class TReceivingCall {
public:
  explicit TReceivingCall(TDClientSock& socket) : FSocket(socket) { FSocket.BeginCall(); }
  ~TReceivingCall() { FSocket.EndCall(); }
  TReceivingCall(const TReceivingCall&) = delete;
  TReceivingCall& operator=(const TReceivingCall&) = delete;

private:
  TDClientSock& FSocket;
};

}  // namespace zelnor
