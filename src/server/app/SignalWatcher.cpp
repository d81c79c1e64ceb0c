/*
 * Delivers SIGINT and SIGTERM through a signalfd, so the callback runs on the watcher's own thread
 * instead of in signal context. The constructor blocks both signals and opens the signalfd and an
 * eventfd. Watch stores the callback and starts the thread, which polls both descriptors. The
 * destructor signals the eventfd, joins the thread, then closes both descriptors.
 */
#include "server/app/SignalWatcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace zelnor {

namespace {

sigset_t WatchedSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

void TSignalWatcher::BlockWatchedSignals() {
  sigset_t signals = WatchedSignals();
  if (int error = pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0)
    throw std::system_error(error, std::generic_category(), "blocking SIGINT and SIGTERM");
}

TSignalWatcher::TSignalWatcher() {
  BlockWatchedSignals();
  sigset_t signals = WatchedSignals();
  // The signals were blocked just before, so they stay pending and this descriptor receives them
  // instead of their default action ending the process.
  FSignals = signalfd(-1, &signals, SFD_CLOEXEC);
  if (FSignals < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
  FStop = eventfd(0, EFD_CLOEXEC);
  if (FStop < 0) {
    int error = errno;
    // A throwing constructor runs no destructor, so the signalfd is closed here.
    close(FSignals);
    throw std::system_error(error, std::generic_category(), "eventfd");
  }
}

TSignalWatcher::~TSignalWatcher() {
  uint64_t one = 1;
  // A write cut short by a signal is retried, since without it the thread would never wake.
  while (write(FStop, &one, sizeof one) < 0 && errno == EINTR) {
  }
  // Joining first keeps the thread from polling descriptors that are already closed.
  WaitFor();
  close(FStop);
  close(FSignals);
}

void TSignalWatcher::Watch(std::function<void()> onSignal) {
  FOnSignal = std::move(onSignal);
  if (!Start()) throw std::system_error(EAGAIN, std::generic_category(), "starting the signal watcher");
}

void TSignalWatcher::Execute() {
  pollfd watched[2] = {{FSignals, POLLIN, 0}, {FStop, POLLIN, 0}};
  for (;;) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop descriptor is checked first, so a stop wins when both are ready.
    if (watched[1].revents != 0) return;
    if (watched[0].revents != 0) {
      signalfd_siginfo info;
      // The callback runs once and the thread ends; a short read leaves the loop polling.
      if (read(FSignals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        FOnSignal();
        return;
      }
    }
  }
}

}  // namespace zelnor
