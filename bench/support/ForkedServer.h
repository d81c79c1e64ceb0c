#pragma once

// A benchmark's peer in a process of its own, so that its threads and
// context switches are counted apart from the benchmark's.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

namespace zelnor {

// Forks a child that runs serve and exits. serve makes its own listening
// socket (one shared across the fork would be shut down by the parent) and
// writes its port, a uint16_t, to the descriptor it is given, 0 when it
// could not listen. The destructor waits for the child, which ends when its
// client goes.
class TForkedServer {
public:
  explicit TForkedServer(const std::function<void(int portPipe)>& serve) {
    int portPipe[2];
    if (pipe(portPipe) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      close(portPipe[0]);
      serve(portPipe[1]);
      _exit(0);
    }
    close(portPipe[1]);
    if (FPid < 0 || read(portPipe[0], &FPort, sizeof FPort) != sizeof FPort) FPort = 0;
    close(portPipe[0]);
  }
  ~TForkedServer() {
    if (FPid > 0) waitpid(FPid, nullptr, 0);
  }
  TForkedServer(const TForkedServer&) = delete;
  TForkedServer& operator=(const TForkedServer&) = delete;

  // 0 when the child did not start or could not listen.
  uint16_t Port() const { return FPort; }
  pid_t Pid() const { return FPid; }

private:
  pid_t FPid = -1;
  uint16_t FPort = 0;
};

}  // namespace zelnor
