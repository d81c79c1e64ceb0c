#pragma once

#include <cstddef>

namespace zelnor {

// Resident memory the allocator may keep unused, beyond what it kept after
// the last return, before it is given back to the system.
constexpr size_t FreedMemoryReturnBytes = size_t{32} << 20;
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

}  // namespace zelnor
