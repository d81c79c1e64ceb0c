#include "server/transport/FreedMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>

#include <fstream>

namespace zelnor {

namespace {

// Resident bytes of this process; 0 when they cannot be read.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t residentPages = 0;
  if (!(statm >> pages >> residentPages)) return 0;
  return residentPages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Resident bytes that no allocation uses: the program's own pages, and what
// the allocator keeps free.
size_t UnusedResidentBytes() {
  const struct mallinfo2 allocator = mallinfo2();
  const size_t used = allocator.uordblks + allocator.hblkhd;
  const size_t resident = ResidentBytes();
  return resident > used ? resident - used : 0;
}

}  // namespace

void ReturnFreedMemory() {
  // What stayed unused after the last return: what the allocator could not
  // give back, and the program's own pages.
  static size_t keptAfterReturn = 0;
  if (UnusedResidentBytes() < keptAfterReturn + FreedMemoryReturnBytes) return;
  malloc_trim(0);
  keptAfterReturn = UnusedResidentBytes();
}

}  // namespace zelnor

#else

namespace zelnor {

void ReturnFreedMemory() {}

}  // namespace zelnor

#endif
