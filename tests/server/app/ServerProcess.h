#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelnor {

// The real server program run as a child process, its standard output and
// error collected as they come. A child still running when the object goes
// is killed. The environment may name another server program and a loader to
// run it with (ZELNOR_SERVER_PROGRAM, ZELNOR_SERVER_LOADER): the Windows
// server under Wine.
class TServerProcess {
public:
  // Environment changes: a value sets the variable, none removes it.
  using TEnvironment = std::map<std::string, std::optional<std::string>>;
  // Standard output collected, or going into a pipe whose reader is gone
  // from the start.
  enum class TOutput { Collected, ReaderGone };

  TServerProcess(const std::vector<std::string>& arguments, const TEnvironment& environment,
                 TOutput standardOutput = TOutput::Collected);
  ~TServerProcess();
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  bool Started() const { return FPid > 0; }
  pid_t Pid() const { return FPid; }
  // Waits until every one of the four ports takes a connection.
  bool WaitForPorts(uint32_t timeoutMs);
  bool Signal(int signal);
  // The exit status, or 128 + the signal that ended it; none at the deadline.
  std::optional<int> WaitForExit(uint32_t timeoutMs);
  std::string Output();
  std::string Errors();

private:
  void ReadLoop();

  pid_t FPid = -1;
  int FOutput = -1;
  int FErrors = -1;
  std::optional<int> FExit;
  std::mutex FLock;
  std::string FOutputText;  // guarded by FLock
  std::string FErrorText;   // guarded by FLock
  std::thread FReader;
};

// The fixed TCP ports of the server, in the order of its port table.
inline constexpr uint16_t ServerPorts[] = {60688, 60689, 60690, 60672};

}  // namespace zelnor
