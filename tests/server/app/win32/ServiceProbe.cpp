// Drives a service through the service control manager as `net start` and
// `net stop` do, and checks what it reports on the way:
//   service_probe start NAME   starts it and waits while it is start
//                              pending; the moment it reports running, every
//                              one of the server's four ports must accept a
//                              connection on 127.0.0.1
//   service_probe stop NAME    sends the stop control; the service must
//                              answer stop pending with a wait hint, report
//                              stopped within that hint, with exit code 0
// Prints one line of what it saw; exit status 0 when all held.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr unsigned short ServerPorts[] = {60688, 60689, 60690, 60672};
constexpr DWORD PollMs = 5;
constexpr DWORD StartLimitMs = 60000;

bool PortAccepts(unsigned short port) {
  SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  bool accepted = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::closesocket(socket);
  return accepted;
}

SERVICE_STATUS_PROCESS Query(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  ::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
  return status;
}

int Start(SC_HANDLE service) {
  if (!::StartServiceW(service, 0, nullptr)) {
    std::printf("StartService failed: %lu\n", ::GetLastError());
    return 1;
  }
  DWORD began = ::GetTickCount();
  SERVICE_STATUS_PROCESS status = Query(service);
  while (status.dwCurrentState == SERVICE_START_PENDING && ::GetTickCount() - began < StartLimitMs) {
    ::Sleep(PollMs);
    status = Query(service);
  }
  if (status.dwCurrentState != SERVICE_RUNNING) {
    std::printf("the service did not report running (state %lu)\n", status.dwCurrentState);
    return 1;
  }
  std::string closed;
  for (unsigned short port : ServerPorts)
    if (!PortAccepts(port)) closed += " " + std::to_string(port);
  if (!closed.empty()) {
    std::printf("reported running while ports%s did not listen\n", closed.c_str());
    return 1;
  }
  std::printf("running after %lu ms, all four ports listening\n", ::GetTickCount() - began);
  return 0;
}

int Stop(SC_HANDLE service) {
  SERVICE_STATUS answer{};
  DWORD began = ::GetTickCount();
  if (!::ControlService(service, SERVICE_CONTROL_STOP, &answer)) {
    std::printf("ControlService failed: %lu\n", ::GetLastError());
    return 1;
  }
  if (answer.dwCurrentState != SERVICE_STOP_PENDING || answer.dwWaitHint == 0) {
    std::printf("the stop was answered with state %lu, wait hint %lu ms\n", answer.dwCurrentState,
                answer.dwWaitHint);
    return 1;
  }
  DWORD waitHint = answer.dwWaitHint;
  SERVICE_STATUS_PROCESS status = Query(service);
  while (status.dwCurrentState == SERVICE_STOP_PENDING && ::GetTickCount() - began <= waitHint) {
    ::Sleep(PollMs);
    status = Query(service);
  }
  DWORD tookMs = ::GetTickCount() - began;
  if (status.dwCurrentState != SERVICE_STOPPED) {
    std::printf("not stopped within the wait hint of %lu ms (state %lu)\n", waitHint, status.dwCurrentState);
    return 1;
  }
  if (status.dwWin32ExitCode != NO_ERROR) {
    std::printf("stopped with exit code %lu (service's own %lu)\n", status.dwWin32ExitCode,
                status.dwServiceSpecificExitCode);
    return 1;
  }
  std::printf("stopped after %lu ms, within the wait hint of %lu ms, exit code 0\n", tookMs, waitHint);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || (std::wcscmp(argv[1], L"start") != 0 && std::wcscmp(argv[1], L"stop") != 0)) {
    std::printf("usage: service_probe start|stop NAME\n");
    return 2;
  }
  WSADATA winsock;
  if (::WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return 1;
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? ::OpenServiceW(manager, argv[2], SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS)
                              : nullptr;
  if (service == nullptr) {
    std::printf("cannot open the service: %lu\n", ::GetLastError());
    return 1;
  }
  int result = std::wcscmp(argv[1], L"start") == 0 ? Start(service) : Stop(service);
  ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  ::WSACleanup();
  return result;
}
