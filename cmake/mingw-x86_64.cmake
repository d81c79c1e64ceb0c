# Cross build for 64-bit Windows with Debian's mingw-w64 toolchain, POSIX
# thread model (std::thread and std::mutex on winpthreads).
#
# The GCC runtime, the C++ library and winpthreads are linked statically, so
# KavZelnor.dll and the test programs need nothing beyond the system's own
# DLLs (kernel32, msvcrt, ws2_32).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZELNOR_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
