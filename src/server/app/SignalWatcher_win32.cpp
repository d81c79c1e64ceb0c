#include "server/app/SignalWatcher.h"

#include <windows.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace zelnor {

namespace {

// Set by the console's handler, waited for by the watcher. It lives as long as
// the process, since the system may still run a handler as the watcher goes.
HANDLE EndRequested() {
  static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// Runs on a thread the system starts for each console event. After Ctrl-C
// and Ctrl-Break the process goes on, and the main thread ends the server.
// After closing the console, logging off or shutting down the system ends
// the process as soon as the handler returns, so this one never does: the
// main thread ends the server in the same order and leaves the process
// itself, within the time the system allows.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      ::SetEvent(EndRequested());
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      ::SetEvent(EndRequested());
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

[[noreturn]] void ThrowSystemError(DWORD error, const char* call) {
  throw std::system_error(static_cast<int>(error), std::system_category(), call);
}

}  // namespace

TSignalWatcher::TSignalWatcher() {
  if (EndRequested() == nullptr) ThrowSystemError(::GetLastError(), "CreateEvent");
  FStop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (FStop == nullptr) ThrowSystemError(::GetLastError(), "CreateEvent");
  ::ResetEvent(EndRequested());
  if (!::SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
    DWORD error = ::GetLastError();
    ::CloseHandle(FStop);
    ThrowSystemError(error, "SetConsoleCtrlHandler");
  }
}

TSignalWatcher::~TSignalWatcher() {
  ::SetEvent(FStop);
  WaitFor();
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  ::CloseHandle(FStop);
}

void TSignalWatcher::RequestEnd() {
  ::SetEvent(EndRequested());
}

void TSignalWatcher::Watch(std::function<void()> onSignal) {
  FOnSignal = std::move(onSignal);
  if (!Start()) throw std::system_error(EAGAIN, std::generic_category(), "starting the signal watcher");
}

void TSignalWatcher::Execute() {
  const HANDLE watched[2] = {EndRequested(), FStop};
  if (::WaitForMultipleObjects(2, watched, FALSE, INFINITE) == WAIT_OBJECT_0) FOnSignal();
}

}  // namespace zelnor
