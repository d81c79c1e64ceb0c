/*
 * Runs the server program, or the one the environment names through an optional loader, as a child
 * process with a merged environment, its standard output and error sent into two pipes. A reader
 * thread started in the constructor polls both pipes and appends what comes to two strings under
 * FLock, which Output and Errors copy out. WaitForExit reaps the child by polling waitpid, and
 * Signal and the destructor act only while no exit has been recorded. The destructor kills a child
 * still running and reaps it before joining the reader, because the reader ends only when both
 * pipes reach end of file.
 */
#include "ServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Socket.h"

extern char** environ;

namespace zelnor {

namespace {

// Copies environ minus every name in changes, then appends the changes that carry a value, so a
// name mapped to nullopt is removed. Example: environ A=1, B=2 with changes {B: none, C: "3"}
// gives A=1, C=3.
std::vector<std::string> MergedEnvironment(const TServerProcess::TEnvironment& changes) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    if (!changes.contains(name)) merged.push_back(text);
  }
  for (const auto& [name, value] : changes)
    if (value) merged.push_back(name + "=" + *value);
  return merged;
}

// The server's command line. ZELNOR_SERVER_PROGRAM names another server
// program to run in place of the one built here, through the loader
// ZELNOR_SERVER_LOADER names where there is one: the Windows server under
// Wine.
std::vector<std::string> ServerCommand(const std::vector<std::string>& arguments) {
  std::vector<std::string> command;
  const char* loader = std::getenv("ZELNOR_SERVER_LOADER");
  const char* program = std::getenv("ZELNOR_SERVER_PROGRAM");
  // An empty variable counts as unset. With a loader set, it becomes the spawned path and the
  // program becomes its first argument.
  if (loader != nullptr && *loader != '\0') command.push_back(loader);
  command.push_back(program != nullptr && *program != '\0' ? program : ZELNOR_SERVER_PATH);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

// The pointers aim into the strings' own buffers, so the strings must outlive them and must not be
// resized. The trailing null ends the argv or envp array.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& each : strings) pointers.push_back(each.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

TServerProcess::TServerProcess(const std::vector<std::string>& arguments, const TEnvironment& environment,
                               TOutput standardOutput) {
  int output[2];
  int errors[2];
  // If pipe creation fails, FPid stays -1 and no reader thread starts, so Started reports false.
  if (pipe2(output, O_CLOEXEC) != 0) return;
  if (pipe2(errors, O_CLOEXEC) != 0) {
    close(output[0]);
    close(output[1]);
    return;
  }
  std::vector<std::string> argv = ServerCommand(arguments);
  std::vector<std::string> envp = MergedEnvironment(environment);
  auto argvPointers = Pointers(argv);
  auto envPointers = Pointers(envp);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the target descriptor, so the child keeps only standard output
  // and error from these pipes.
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
  if (posix_spawn(&FPid, argv[0].c_str(), &actions, nullptr, argvPointers.data(), envPointers.data()) != 0)
    FPid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or read would never return 0 and ReadLoop, and with it
  // the destructor's join, would never end.
  close(output[1]);
  close(errors[1]);
  if (standardOutput == TOutput::ReaderGone)
    close(output[0]);
  else
    FOutput = output[0];
  FErrors = errors[0];
  FReader = std::thread([this] { ReadLoop(); });
}

TServerProcess::~TServerProcess() {
  // After a SIGKILL the wait also reaps the child, so no zombie is left.
  if (FPid > 0 && !FExit) {
    kill(FPid, SIGKILL);
    WaitForExit(60000);
  }
  if (FReader.joinable()) FReader.join();
  if (FOutput >= 0) close(FOutput);
  if (FErrors >= 0) close(FErrors);
}

bool TServerProcess::WaitForPorts(uint32_t timeoutMs) {
  // One deadline covers all four ports, which are probed in order.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (uint16_t port : ServerPorts) {
    for (;;) {
      TSocket probe;
      if (probe.Connect(LoopbackAddress(), port) == ErrorSuccess) break;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      SleepMs(10);
    }
  }
  return true;
}

bool TServerProcess::Signal(int signal) {
  return FPid > 0 && !FExit && kill(FPid, signal) == 0;
}

std::optional<int> TServerProcess::WaitForExit(uint32_t timeoutMs) {
  // A cached exit is returned again. An unstarted process returns nullopt.
  if (FPid <= 0 || FExit) return FExit;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t ended = waitpid(FPid, &status, WNOHANG);
    if (ended == FPid) {
      // Example: death by SIGKILL (9) gives 137.
      FExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return FExit;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    SleepMs(5);
  }
}

std::string TServerProcess::Output() {
  std::lock_guard guard(FLock);
  return FOutputText;
}

std::string TServerProcess::Errors() {
  std::lock_guard guard(FLock);
  return FErrorText;
}

void TServerProcess::ReadLoop() {
  // When the ReaderGone option is used, FOutput is -1, so poll ignores that entry and open starts
  // at 1.
  pollfd streams[2] = {{FOutput, POLLIN, 0}, {FErrors, POLLIN, 0}};
  std::string* texts[2] = {&FOutputText, &FErrorText};
  int open = 0;
  for (const pollfd& stream : streams)
    if (stream.fd >= 0) ++open;
  char block[4096];
  while (open > 0) {
    if (poll(streams, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int index = 0; index < 2; ++index) {
      if (streams[index].fd < 0 || streams[index].revents == 0) continue;
      // This is one read per ready stream each round. A hang-up also sets revents, and read then
      // returns 0.
      ssize_t count = read(streams[index].fd, block, sizeof block);
      if (count <= 0) {
        // Ignored by poll from now on; closed by the destructor.
        streams[index].fd = -1;
        --open;
        continue;
      }
      // The Windows server ends its lines as Windows does, with CR LF; the
      // tests compare them as the Linux server writes them.
      std::string text(block, static_cast<size_t>(count));
      // Every CR is removed, including any not followed by LF.
      std::erase(text, '\r');
      std::lock_guard guard(FLock);
      texts[index]->append(text);
    }
  }
}

}  // namespace zelnor
