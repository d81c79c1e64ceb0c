/*
 * Adds each meter's thread processor time into a 64-bit counter mapped from the file that
 * KAVUSB_SIM_CPU_FILE names. The mapping is made once per process, on first use. A meter reads its
 * thread's CPU clock when made and adds the difference when destroyed, so it must be made and
 * destroyed on the same thread. Without the file, or on Windows, Total() is null and meters do
 * nothing.
 */
#include "sim/SimCpuMeter.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#endif

namespace zelnor {

namespace {

#if defined(_WIN32)
std::atomic<uint64_t>* Total() { return nullptr; }
uint64_t ThreadCpuNs() { return 0; }
#else
std::atomic<uint64_t>* MapTotal() {
  const char* path = std::getenv(SimCpuFileVariable);
  if (path == nullptr || *path == '\0') return nullptr;
  const int descriptor = open(path, O_RDWR | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  void* mapping = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  // Closing the descriptor leaves the shared mapping in place.
  close(descriptor);
  return mapping == MAP_FAILED ? nullptr : static_cast<std::atomic<uint64_t>*>(mapping);
}

// Read once: the mapping stays for the life of the process.
std::atomic<uint64_t>* Total() {
  static std::atomic<uint64_t>* const total = MapTotal();
  return total;
}

uint64_t ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}
#endif

}  // namespace

TSimCpuMeter::TSimCpuMeter() : FTotal(Total()) {
  if (FTotal != nullptr) FStartNs = ThreadCpuNs();
}

TSimCpuMeter::~TSimCpuMeter() {
  if (FTotal != nullptr) FTotal->fetch_add(ThreadCpuNs() - FStartNs, std::memory_order_relaxed);
}

}  // namespace zelnor
