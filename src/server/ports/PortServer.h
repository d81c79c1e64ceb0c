#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "chunks/DIFFChunks.h"
#include "platform/MainLoop.h"
#include "platform/Semaphore.h"
#include "platform/Thread.h"
#include "platform/TimeSource.h"
#include "server/ports/ClientBuffer.h"
#include "server/ports/DioDevice.h"
#include "server/ports/ListenerKeeper.h"
#include "server/ports/PacketFIFO.h"
#include "server/ports/PortCounters.h"
#include "server/ports/PortLimits.h"
#include "server/transport/DServerSocks.h"

namespace zelnor {

// Set by every port server's ClientDisconnected, read and cleared by the
// application's idle step, which then checks the listeners of all ports at
// once; the housekeeping tick checks them anyway. Main thread only.
extern bool DisconnectPending;

// Status codes the port servers report.
constexpr uint32_t StatusSuccess = 0;
constexpr uint32_t StatusNoDevice = 2;

// What one look at a port's device found: it went out of service (with the
// status that took it out), it came back (after being out for OutMs), or
// neither. A device that came back but refused to take again a setting the
// clients had made is back without it: the clock (then off) or some lines
// (one bit per line), with the status of the first refusal.
struct TDeviceChange {
  bool Lost = false;
  uint32_t LostStatus = 0;
  bool Back = false;
  uint64_t OutMs = 0;
  bool ClockNotRestored = false;
  int32_t ClockNotRestoredHz = 0;
  uint32_t LinesNotRestored = 0;
  uint32_t NotRestoredStatus = 0;
};

// Whether and how often a port looks for a device that went missing or
// failed.
struct TDeviceRecovery {
  bool Enabled = true;
  uint32_t RetryIntervalMs = DeviceRetryIntervalMs;
};

// One connected client and what it sent that is not yet handled.
struct TClientData {
  TDSSServerClient* Client = nullptr;  // not owned
  TClientBuffer Buffer;
  // Sent more than it may have pending; whatever else it sends is dropped
  // while its connection closes.
  bool Overflowed = false;
  // The last reply sent on this connection, sent again on "RETRY"; shared
  // with the send queue it is in.
  TSharedMessage LastReply;
  // Bytes of requests handled that its connection has not yet heard of
  // (HandledReportBytes); main thread only.
  size_t UnreportedBytes = 0;
};

// One device and one TCP port. Binding, configuration, the clock, clearing
// and all request handling run on the main thread; the object's own thread
// runs the device stream (StreamLoop of a subclass) once a client starts it.
// The two sides share the queue and the atomic fields below.
//
// Every concrete subclass calls Destroy() first in its destructor, so that
// the stream thread has ended before anything of the subclass goes.
class TPortServer : public TThread {
public:
  using TWakeUp = std::function<void()>;

  // The thread is created but not started; the socket is created unbound.
  TPortServer(TMainLoop& mainLoop, TDioDevice& device);
  ~TPortServer() override;

  // Finds the device by the tag in its EEPROM, configures it, and listens on
  // the tag's low 16 bits whether or not the device works.
  virtual void BindDevice(uint32_t tag, bool isInput);
  // The status of the first failing configuration step, or 0.
  virtual uint32_t ConfigureDevice();
  // Sets the stream clock; a negative one leaves the clock as it is. A clock
  // the device refuses takes the port out of service with the refusal's
  // status and is not kept: the port's clock stays the last one accepted.
  virtual void SetClock(int32_t hz);
  // Empties the device FIFO and the queue; on a running port first waits,
  // at most ClearAckWaitMs, for the stream loop to acknowledge.
  virtual void ClearStream();
  // Frees ended connections and restarts an ended listener when its wait
  // is over (see TListenerKeeper).
  virtual void CheckListener();

  // Handles at most one request of every client, in turn.
  virtual void ProcessRequests();
  virtual void ClientConnected(TDServerSock& sender, TDSSServerClient& client);
  virtual void ClientDataArrived(TDServerSock& sender, TDSSServerClient& client);
  virtual void ClientDisconnected(TDServerSock& sender, TDSSServerClient& client);
  virtual void SendNotWorking(TDSSServerClient& client);
  virtual void SendOkay(TDSSServerClient& client);

  // Starts the stream thread while the device works and it does not run.
  void StartStreaming();

  // Notices a device that went out of service and, when recovery is
  // enabled, looks for it again: at once after the failure, then every
  // retry interval.
  // A device found and configured again gets back the clock and lines the
  // clients set, and its stream when one ran. Main thread; cheap while the
  // device works.
  TDeviceChange WatchDevice(const TDeviceRecovery& recovery);

  // What makes the main loop run its idle step soon; called after an event
  // left work. Nothing until set.
  void SetWakeUp(TWakeUp wakeUp) { FWakeUp = std::move(wakeUp); }
  // The clock device recovery and the listener's restarts read; the steady
  // clock unless set. Set before BindDevice.
  void SetTimeSource(TTimeSource now) { FNow = std::move(now); }

  uint32_t DeviceIndex() const { return FDeviceIndex; }
  bool IsInput() const { return FIsInput; }
  uint32_t Status() const { return FStatus.load(std::memory_order_relaxed); }
  bool Working() const { return FWorking.load(std::memory_order_relaxed); }
  bool Running() const { return FRunning.load(std::memory_order_relaxed); }
  bool Clearing() const { return FClearing.load(std::memory_order_relaxed); }
  int32_t BlockSize() const { return FBlockSize.load(std::memory_order_relaxed); }
  int32_t PacketBits() const { return FPacketBits.load(std::memory_order_relaxed); }
  int32_t PacketState() const { return FPacketState.load(std::memory_order_relaxed); }
  int32_t ClockHz() const { return FClockHz.load(std::memory_order_relaxed); }
  // Client input may hold requests not yet handled.
  bool Pending() const { return FPending.load(std::memory_order_relaxed); }
  size_t ClientCount() const;
  // Bytes the clients sent that are not yet cut into requests.
  size_t UnhandledBytes() const;
  // The port's state and counters at this moment; any thread.
  TPortCounts ReadCounts() const;
  TPacketFIFO& FIFO() { return FFIFO; }
  const TPacketFIFO& FIFO() const { return FFIFO; }
  TDServerSock& Socket() { return *FSocket; }
  // The restarts of the port's listener and its outages.
  const TListenerKeeper& Listener() const { return FListenerKeeper; }

protected:
  void Execute() override;
  // The device stream; returns on a termination request or after a device
  // error, which it records in FStatus, clearing FWorking.
  virtual void StreamLoop() = 0;

  // Closes the socket and its connections, wakes a loop waiting on the
  // queue and waits for the stream thread to end; closes the stream when no
  // thread did. Later calls do nothing.
  void Destroy();
  // The stream loop's side of a clear: a pass that finds FClearing set
  // reads nothing and calls this.
  void AcknowledgeClear();
  // A device error: the port is out of service from now on, its status that
  // of the first error; a later one, or a later pass's success, changes
  // nothing. Any thread.
  void Fail(uint32_t status);
  // A stream loop's device transfer, counted: the status it ended with and
  // the bytes it moved. False, the port failing with that status, unless
  // the transfer succeeded (a short transfer does).
  bool CountTransfer(uint32_t status, int32_t movedBytes);

  TDioDevice& FDevice;
  uint32_t FDeviceIndex = 0;
  bool FIsInput = false;
  std::atomic<uint32_t> FStatus{StatusSuccess};
  std::atomic<bool> FWorking{false};
  std::atomic<bool> FRunning{false};
  std::atomic<bool> FClearing{false};
  TPacketFIFO FFIFO;
  TSemaphore FClearAck{0, MaxClearAcks};
  std::atomic<int32_t> FBlockSize{DefaultBlockSize};
  std::atomic<int32_t> FPacketBits{DefaultPacketBits};
  std::atomic<int32_t> FPacketState{0};
  TPortCounters FCounters;

private:
  using TRequestHandler = void (TPortServer::*)(TDSSServerClient& client, const TDIFFChunk& request);
  struct TRequestKind {
    std::string_view Tag;
    TRequestHandler Handler;
  };
  static const TRequestKind RequestKinds[];

  void CallWakeUp();
  // Keeps reply as the connection's last one; a connection that has gone
  // keeps nothing.
  void RememberReply(const TDSSServerClient& client, const TSharedMessage& reply);
  // The connection's last reply; none before its first, or once released.
  TSharedMessage LastReplyTo(const TDSSServerClient& client);
  // The bytes record keeps, unless it is keeping's.
  static size_t KeptBytes(const TClientData& record, const TClientData* keeping);
  // Lets go of the record's kept reply; FClientLock held.
  void ReleaseKeptReplyLocked(TClientData& record);
  // The record of this connection, or none; FClientLock held.
  TClientData* FindClientLocked(const TDSSServerClient& client);
  // Marks a client that holds more than it may as overflowed and drops what
  // it holds; true when its connection is to be closed. FClientLock held.
  static bool CheckOverflowLocked(TClientData& record);
  // Cuts the next request of one client, handles it and gives its room
  // back to the client's connection.
  void ServeOneRequest(TClientData& record);
  void HandleRequest(TDSSServerClient& client, std::string request);
  // Sends a reply and remembers it as the connection's last, for "RETRY".
  void SendChunk(TDSSServerClient& client, const TDIFFChunk& reply);
  void SendStatusReply(TDSSServerClient& client, std::string_view tag);
  void SendWrongDirection(TDSSServerClient& client, std::string_view type);
  // The read requests' common checks; true when the request may go on.
  bool ReadAllowed(TDSSServerClient& client);

  void ReadLatest(TDSSServerClient& client, const TDIFFChunk& request);
  void ReadAll(TDSSServerClient& client, const TDIFFChunk& request);
  void ReadOldest(TDSSServerClient& client, const TDIFFChunk& request);
  void Retry(TDSSServerClient& client, const TDIFFChunk& request);
  void WriteData(TDSSServerClient& client, const TDIFFChunk& request);
  void Clear(TDSSServerClient& client, const TDIFFChunk& request);
  void GoClear(TDSSServerClient& client, const TDIFFChunk& request);
  void Go(TDSSServerClient& client, const TDIFFChunk& request);
  void WriteFrequency(TDSSServerClient& client, const TDIFFChunk& request);
  void WriteBits(TDSSServerClient& client, const TDIFFChunk& request);
  void WriteBlockSize(TDSSServerClient& client, const TDIFFChunk& request);
  void WriteLines(TDSSServerClient& client, const TDIFFChunk& request);
  void AskWorking(TDSSServerClient& client, const TDIFFChunk& request);
  void ReportCounts(TDSSServerClient& client, const TDIFFChunk& request);
  // Queues a client's packet for the output loop, counting one that a full
  // queue pushes out.
  void QueueForOutput(TPacketPtr packet);

  // Closes the stream ConfigureDevice opened when no stream thread took it
  // over, so that the device is free for whoever opens it next.
  void CloseUnusedStream();
  // Starts the stream thread, again when it ran before; it then owns the
  // stream ConfigureDevice opened.
  void LaunchStream();
  // The index of the device that holds the port's tag, or NoDevice.
  uint32_t FindDevice();
  // One attempt to find the device by its tag, configure it and give it
  // back what its clients had set (telling in change what it refused); true
  // when it works again.
  bool Reconnect(TDeviceChange& change);
  // The clock and the digital lines the clients set, written to a device
  // that was configured anew; what it refused is forgotten and told in
  // change.
  void RestoreSettings(int32_t clockHz, TDeviceChange& change);
  // Writes the stream clock to the device; its status.
  uint32_t WriteClock(int32_t hz);

  // Set on the main thread, read also by the metrics page's: the last clock
  // the device accepted.
  std::atomic<int32_t> FClockHz{0};
  // Held while a failure takes the port out of service, so that the first
  // failure's status is the one that stays.
  std::mutex FFailLock;
  TWakeUp FWakeUp;
  // ConfigureDevice opened the device's stream and no stream thread has
  // taken it over; main thread only.
  bool FStreamOpened = false;

  // Device recovery and the listener's restarts; main thread only.
  TTimeSource FNow = SteadyNow;
  TListenerKeeper FListenerKeeper;
  uint32_t FTag = 0;
  // The device worked when WatchDevice last looked.
  bool FInService = false;
  TSteadyClock::time_point FOutSince{};
  TSteadyClock::time_point FBackSince{};
  TSteadyClock::time_point FRetryAt{};
  // A client started the stream; a device that comes back streams again.
  bool FStreamWanted = false;
  // The lines "WDIO1" set, and their levels, one bit per line.
  uint32_t FLinesSet = 0;
  uint32_t FLineLevels = 0;

  mutable std::mutex FClientLock;
  std::vector<std::unique_ptr<TClientData>> FClients;  // guarded by FClientLock
  // What the clients' kept replies come to; guarded by FClientLock.
  size_t FKeptReplyBytes = 0;
  std::atomic<bool> FPending{false};
  // The clients ProcessRequests serves in turn, kept to reuse its storage.
  std::vector<TClientData*> FTurns;

  // Last, so that its connections' final events find the client list intact.
  std::unique_ptr<TDServerSock> FSocket;
};

}  // namespace zelnor
