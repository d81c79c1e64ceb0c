# What both Windows toolchain files share, once ZELNOR_MINGW_TRIPLE names the
# target: the POSIX-thread-model compilers, the binary tools, the target's
# own root for libraries and headers, and a runtime linked in statically.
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
