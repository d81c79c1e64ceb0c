# Cross build for 32-bit Windows with Debian's mingw-w64 toolchain, POSIX
# thread model (std::thread and std::mutex on winpthreads).
#
# The GCC runtime, the C++ library and winpthreads are linked statically, so
# KavZelnor.dll and the test programs need nothing beyond the system's own
# DLLs (kernel32, msvcrt, ws2_32).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZELNOR_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
