#include "server/transport/FreedMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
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

// Bytes the program's allocations use.
size_t UsedBytes() {
  const struct mallinfo2 allocator = mallinfo2();
  return allocator.uordblks + allocator.hblkhd;
}

// Resident bytes that no allocation uses: the program's own pages, and what
// the allocator keeps free.
size_t UnusedResidentBytes() {
  const size_t used = UsedBytes();
  const size_t resident = ResidentBytes();
  return resident > used ? resident - used : 0;
}

// Large buffers (a request, a reply, a packet) come straight from the system
// and go back to it when freed. Left to itself, glibc raises this threshold
// after the first large buffer is freed and keeps later ones of up to 32 MiB
// in its heaps, resident after a flood for as long as the server runs.
const bool LargeBuffersApart = mallopt(M_MMAP_THRESHOLD, static_cast<int>(LargeBufferBytes)) == 1;

// What stayed unused after the last return (what the allocator could not
// give back, and the program's own pages), what was in use before it, and
// the most the allocator had in use since.
size_t keptAfterReturn = 0;
size_t usedAtReturn = 0;
size_t mostUsedSinceReturn = 0;

void Return(size_t used) {
  malloc_trim(0);
  // Connections whose peers left free their queues on their own threads, so
  // memory is freed while the return runs, and not all of it is given back.
  // Measured against what was in use before the return, such memory counts
  // as freed since: the next call gives it back instead of taking it for
  // what cannot be returned.
  const size_t resident = ResidentBytes();
  keptAfterReturn = resident > used ? resident - used : 0;
  usedAtReturn = used;
  mostUsedSinceReturn = used;
}

}  // namespace

void ReturnFreedMemory() {
  // Memory freed next to memory still in use cannot be given back until its
  // neighbours go too, so a return is also worth it once that much more was
  // freed.
  (void)LargeBuffersApart;
  const size_t used = UsedBytes();
  mostUsedSinceReturn = std::max(mostUsedSinceReturn, used);
  const bool freedEnough = mostUsedSinceReturn - used >= FreedMemoryReturnBytes;
  if (!freedEnough && UnusedResidentBytes() < keptAfterReturn + FreedMemoryReturnBytes) return;
  Return(used);
}

void ReturnFreedMemoryLeftOver() {
  // Whatever was freed since the last return may have been what held the
  // unused memory in place; once the peers have gone nothing else asks.
  const size_t used = UsedBytes();
  mostUsedSinceReturn = std::max(mostUsedSinceReturn, used);
  if (used >= usedAtReturn || UnusedResidentBytes() < FreedMemoryReturnBytes) return;
  Return(used);
}

}  // namespace zelnor

#else

namespace zelnor {

void ReturnFreedMemory() {}

void ReturnFreedMemoryLeftOver() {}

}  // namespace zelnor

#endif
