#include "server/ports/PortServer.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "server/ports/StreamThreadName.h"

namespace zelnor {

bool DisconnectPending = false;

namespace {

constexpr uint8_t ConfigureOutputMask = 7;
constexpr std::array<uint8_t, 4> ConfigureOutputData = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t TristateWhileConfiguring = 3;
constexpr uint8_t TristateConfigured = 0;

// The tag as the EEPROM holds it at address 0, least significant byte first.
std::array<uint8_t, 4> TagBytes(uint32_t tag) {
  return {static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag >> 16),
          static_cast<uint8_t>(tag >> 24)};
}

}  // namespace

TPortServer::TPortServer(TMainLoop& mainLoop, TDioDevice& device)
    : FDevice(device), FSocket(std::make_unique<TDServerSock>(mainLoop)) {
  FSocket->OnConnect = [this](TDServerSock& sender, TDSSServerClient& client) { ClientConnected(sender, client); };
  FSocket->OnRead = [this](TDServerSock& sender, TDSSServerClient& client) { ClientDataArrived(sender, client); };
  FSocket->OnDisconnect = [this](TDServerSock& sender, TDSSServerClient& client) {
    ClientDisconnected(sender, client);
  };
  FSocket->OnCutOff = [this] { FCounters.CountConnectionCutOff(); };
  FSocket->OnNotAllowed = [this] { FCounters.CountConnectionNotAllowed(); };
}

TPortServer::~TPortServer() {
  Destroy();
}

void TPortServer::Destroy() {
  // The connections' last events still reach ClientDisconnected while the
  // socket goes, so the client list outlives it.
  FSocket.reset();
  FFIFO.Close();
  // Also a thread that was started but has not yet marked itself running.
  Terminate();
  WaitFor();
  CloseUnusedStream();
}

void TPortServer::CloseUnusedStream() {
  if (FStreamOpened) FDevice.StreamClose(FDeviceIndex);
  FStreamOpened = false;
}

void TPortServer::LaunchStream() {
  // A stream thread, once started, always closes the stream as it ends.
  if (Started() ? Rerun() : Start()) FStreamOpened = false;
}

void TPortServer::BindDevice(uint32_t tag, bool isInput) {
  FIsInput = isInput;
  FTag = tag;
  FDeviceIndex = FindDevice();
  if (FDeviceIndex == TDioDevice::NoDevice) {
    FStatus = StatusNoDevice;
    FWorking = false;
  } else {
    uint32_t status = ConfigureDevice();
    FStatus = status;
    FWorking = status == StatusSuccess;
  }
  FInService = FWorking;
  FOutSince = FNow();
  FBackSince = FOutSince;
  FRetryAt = FOutSince;
  FSocket->SetPort(static_cast<uint16_t>(tag & 0xFFFF));
  FSocket->StartListening();
}

uint32_t TPortServer::FindDevice() {
  std::array<uint8_t, 4> eeprom = TagBytes(FTag);
  return FDevice.GetDeviceByEEPROMData(0, eeprom);
}

uint32_t TPortServer::ConfigureDevice() {
  uint32_t status = FDevice.ConfigureEx(FDeviceIndex, ConfigureOutputMask, ConfigureOutputData,
                                        TristateWhileConfiguring);
  if (status != StatusSuccess) return status;
  double readClockHz = 0.0;
  double writeClockHz = 0.0;
  status = FDevice.StreamSetClocks(FDeviceIndex, readClockHz, writeClockHz);
  if (status != StatusSuccess) return status;
  FClockHz = 0;
  status = FDevice.StreamOpen(FDeviceIndex, FIsInput);
  if (status != StatusSuccess) return status;
  FStreamOpened = true;
  return FDevice.ConfigureEx(FDeviceIndex, ConfigureOutputMask, ConfigureOutputData, TristateConfigured);
}

void TPortServer::SetClock(int32_t hz) {
  // The device refuses a negative clock, and its refusal would take the port
  // out of service: a request alone must not do that, so the clock stays.
  if (hz < 0) return;
  const uint32_t status = WriteClock(hz);
  // A refused clock is not the port's: recovery gives the device back the
  // last one it took, not the one it refuses again and again.
  if (status != StatusSuccess) {
    Fail(status);
    return;
  }
  FClockHz = hz;
}

uint32_t TPortServer::WriteClock(int32_t hz) {
  double readClockHz = FIsInput ? static_cast<double>(hz) : 0.0;
  double writeClockHz = FIsInput ? 0.0 : static_cast<double>(hz);
  return FDevice.StreamSetClocks(FDeviceIndex, readClockHz, writeClockHz);
}

void TPortServer::ClearStream() {
  // Acknowledgements left from an earlier clear must not satisfy this one.
  const auto deadline = TSteadyClock::now() + std::chrono::milliseconds(ClearAckWaitMs);
  while (FClearAck.Wait(0) && TSteadyClock::now() <= deadline) {
  }
  FClearing = true;
  // An output loop waiting for packets acknowledges once woken; an input
  // loop never waits on the queue. A loop that starts later finds the flag.
  if (!FIsInput && FRunning) FFIFO.WakeConsumer();
  FDevice.ClearFIFO(FDeviceIndex, TDioDevice::ClearStreamFIFO);
  if (FRunning) FClearAck.Wait(ClearAckWaitMs);
  FFIFO.Clear();
  FClearing = false;
}

void TPortServer::CheckListener() {
  FSocket->ReapConnections();
  FListenerKeeper.Check(*FSocket, FNow());
}

void TPortServer::StartStreaming() {
  if (!FWorking || FRunning || Started()) return;
  FStreamWanted = true;
  LaunchStream();
}

void TPortServer::Execute() {
  NameThisThread(StreamThreadName);
  FRunning = true;
  StreamLoop();
  uint32_t closeStatus = FDevice.StreamClose(FDeviceIndex);
  // A loop that ended on a device error keeps that error as the status.
  Fail(closeStatus);
  FRunning = false;
  // The main thread looks for the device again without waiting for its tick.
  CallWakeUp();
}

void TPortServer::AcknowledgeClear() {
  FClearAck.Release(1);
}

void TPortServer::Fail(uint32_t status) {
  std::lock_guard guard(FFailLock);
  if (!FWorking) return;
  FStatus = status;
  FWorking = false;
}

bool TPortServer::CountTransfer(uint32_t status, int32_t movedBytes) {
  // A working port's status is 0 already; a pass after the port went out of
  // service must not hide the status that took it out.
  if (status == TDioDevice::StatusShortTransfer) status = StatusSuccess;
  if (status != StatusSuccess) {
    FCounters.CountDeviceFailure();
    Fail(status);
    return false;
  }
  FCounters.CountDeviceBytes(static_cast<uint64_t>(std::max(movedBytes, 0)));
  return true;
}

TPortCounts TPortServer::ReadCounts() const {
  TPortCounts counts;
  counts.Status = Status();
  counts.Working = Working();
  counts.Queued = FFIFO.Count();
  counts.ClockHz = ClockHz();
  FCounters.ReadInto(counts);
  return counts;
}

}  // namespace zelnor
