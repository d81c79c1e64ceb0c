#pragma once

#include <cstddef>
#include <cstdint>

namespace zelnor {

// Resident memory the allocator may keep unused, beyond what it kept after
// the last return, before it is given back to the system.
constexpr size_t FreedMemoryReturnBytes = size_t{32} << 20;
// How often the server looks whether memory freed since the last return
// lets more of it go: what a return could not give back because buffers
// still in use sat among it may be free by then, and once the peers have
// gone no reap comes to ask again.
constexpr uint32_t FreedMemoryCheckIntervalMs = 1000;
// Allocations from this size on are mapped from the system apart and given
// back to it as soon as they are freed (glibc's M_MMAP_THRESHOLD, fixed).
constexpr size_t LargeBufferBytes = size_t{1} << 20;

// Gives memory the allocator keeps unused back to the system once there is
// FreedMemoryReturnBytes more of it than after the last time, or that much
// less is in use than at the most since the last time: the replies
// and buffers of peers that left are freed in small pieces among others
// still in use, which the allocator never returns on its own. Where the
// allocator cannot be asked (other than glibc), does nothing. Main thread,
// after connections were freed.
void ReturnFreedMemory();

// Gives memory back again when less is in use than at the last return and at
// least FreedMemoryReturnBytes of resident memory is unused. Main thread,
// every FreedMemoryCheckIntervalMs.
void ReturnFreedMemoryLeftOver();

}  // namespace zelnor
