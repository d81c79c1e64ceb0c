# Cross build for 32-bit Windows with Debian's mingw-w64 toolchain, POSIX
# thread model (std::thread and std::mutex on winpthreads).
#
# The GCC runtime, the C++ library and winpthreads are linked statically, so
# KavZelnor.dll and the test programs need nothing beyond the system's own
# DLLs (kernel32, msvcrt, ws2_32).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ZELNOR_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZELNOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELNOR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELNOR_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${ZELNOR_MINGW_TRIPLE}-objdump)
set(CMAKE_DLLTOOL ${ZELNOR_MINGW_TRIPLE}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${ZELNOR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
