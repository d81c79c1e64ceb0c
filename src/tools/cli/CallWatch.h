#pragma once

#include <KavZelnor.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace zelnor {

// The client library's calls block: a connect for as long as the system
// retries (over two minutes against a host that drops SYNs), a data call up
// to 30 of the handle's time-outs against a server that drips its reply. A
// stop request (Ctrl-C, SIGTERM) only sets a flag, so a thread of its own
// watches the main thread's calls: it ends a connect that takes too long or
// is interrupted, and cuts the connection of a call still blocked a moment
// after the stop, which the library then ends at once. Without
// StartCallWatch nothing is watched.

// How long a connect may take: a reply's default time-out.
constexpr uint32_t CliConnectTimeoutMs = 2000;
// How long a call in progress may go on after a stop request before its
// connection is cut.
constexpr uint32_t StopGraceMs = 500;
// Exit status of a program that a stop request ended while it connected.
constexpr int ExitInterrupted = 130;

// Starts the watch, for the rest of the program, on stop.
void StartCallWatch(const std::atomic<bool>& stop);

// While one lives, the main thread is connecting: too long a wait prints
// failureLine and ends the program with status 1; a stop request ends it at
// once with ExitInterrupted. Nothing has been sent or written by then.
class TWatchedConnect {
public:
  explicit TWatchedConnect(std::string failureLine);
  ~TWatchedConnect();
  TWatchedConnect(const TWatchedConnect&) = delete;
  TWatchedConnect& operator=(const TWatchedConnect&) = delete;
};

// While one lives, the main thread is in a data call on handle: a stop
// request cuts the handle's connection when the call is still blocked
// StopGraceMs later. The handle is closed then; later calls on it fail, and
// closing it again does nothing.
class TWatchedCall {
public:
  explicit TWatchedCall(OVX_HANDLE handle);
  ~TWatchedCall();
  TWatchedCall(const TWatchedCall&) = delete;
  TWatchedCall& operator=(const TWatchedCall&) = delete;
};

}  // namespace zelnor
