#pragma once

#include <cstddef>

namespace zelnor {

// Resident memory the allocator may keep unused, beyond what it kept after
// the last return, before it is given back to the system.
constexpr size_t FreedMemoryReturnBytes = size_t{32} << 20;

// Gives memory the allocator keeps unused back to the system once there is
// FreedMemoryReturnBytes more of it than after the last time: the replies
// and buffers of peers that left are freed in small pieces among others
// still in use, which the allocator never returns on its own. Where the
// allocator cannot be asked (other than glibc), does nothing. Main thread,
// after connections were freed.
void ReturnFreedMemory();

}  // namespace zelnor
