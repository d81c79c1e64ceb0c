#include "server/app/WindowsService.h"

#include <windows.h>

#include <mutex>
#include <string>

#include "server/app/EventLog.h"
#include "server/app/SignalWatcher.h"

namespace zelnor {

namespace {

wchar_t ServiceName[] = L"ZelnorServer";
constexpr int ExitNotAService = 2;

// The service's state as last told to the manager; guarded, since the
// manager's controls arrive on the main thread and the server reports from
// its own.
struct TServiceState {
  std::mutex Lock;
  SERVICE_STATUS_HANDLE Handle = nullptr;
  SERVICE_STATUS Status{};
  const std::function<int()>* Serve = nullptr;
  int ExitStatus = 0;
};

TServiceState& State() {
  static TServiceState state;
  return state;
}

// Tells the manager state, with a fresh check point while pending.
void Report(DWORD state, DWORD controlsAccepted, DWORD waitHintMs) {
  TServiceState& service = State();
  std::lock_guard<std::mutex> lock(service.Lock);
  if (service.Handle == nullptr) return;
  SERVICE_STATUS& status = service.Status;
  // A stop asked for while starting is not undone by the ports listening.
  if (state == SERVICE_RUNNING && status.dwCurrentState == SERVICE_STOP_PENDING) return;
  bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = controlsAccepted;
  status.dwWaitHint = pending ? waitHintMs : 0;
  status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
  ::SetServiceStatus(service.Handle, &status);
}

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN:
      ReportServiceStopPending();
      TSignalWatcher::RequestEnd();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// The service's thread: the server from start to its last log line, then
// the final word, after which the manager may end the process.
void WINAPI ServiceMain(DWORD, wchar_t**) {
  TServiceState& service = State();
  LogToWindowsEventLog();
  SERVICE_STATUS_HANDLE handle = ::RegisterServiceCtrlHandlerExW(ServiceName, OnControl, nullptr);
  if (handle == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(service.Lock);
    service.Handle = handle;
  }
  // A start held back by a port another program holds can still be stopped.
  Report(SERVICE_START_PENDING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, ServiceStartWaitHintMs);
  int status = (*service.Serve)();
  std::lock_guard<std::mutex> lock(service.Lock);
  service.ExitStatus = status;
  service.Status.dwCurrentState = SERVICE_STOPPED;
  service.Status.dwControlsAccepted = 0;
  service.Status.dwCheckPoint = 0;
  service.Status.dwWaitHint = 0;
  service.Status.dwWin32ExitCode = status == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  service.Status.dwServiceSpecificExitCode = static_cast<DWORD>(status);
  ::SetServiceStatus(service.Handle, &service.Status);
}

}  // namespace

int RunAsWindowsService(const std::function<int()>& serve) {
  State().Serve = &serve;
  SERVICE_TABLE_ENTRYW services[] = {{ServiceName, ServiceMain}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(services)) {
    LogEvent("--service: not started by the service control manager (system error " +
             std::to_string(::GetLastError()) + "); run it as a service, or without --service");
    return ExitNotAService;
  }
  std::lock_guard<std::mutex> lock(State().Lock);
  return State().ExitStatus;
}

void ReportServiceRunning() {
  Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN, 0);
}

void ReportServiceStopPending() {
  Report(SERVICE_STOP_PENDING, 0, ServiceStopWaitHintMs);
}

}  // namespace zelnor
