#pragma once

namespace zelnor {

// What a port's stream thread is called where the system names threads, so
// that a look at the server's threads (a benchmark's processor times, a
// debugger) tells the streams from the rest.
inline constexpr char StreamThreadName[] = "zelnor-stream";

}  // namespace zelnor
