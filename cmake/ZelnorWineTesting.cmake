# Test programs of the Windows build, run under Wine by CTest through
# CMAKE_CROSSCOMPILING_EMULATOR. GoogleTest is built from Debian's sources
# with the cross toolchain, since no Windows build of it is packaged.
#
# zelnor_add_wine_test(<name> SOURCES <files...> LIBS <targets...>)
#   builds one test program; it lands in bin/ beside KavZelnor.dll, where the
#   Windows loader looks first.
# zelnor_wine_test_case(<test name> <program> [FILTER <gtest filter>]
#                       [LABELS <labels...>] [TIMEOUT <seconds>])
#   registers a run of that program's tests that match the filter.
set(ZELNOR_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${ZELNOR_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

function(zelnor_add_wine_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} gtest gtest_main)
endfunction()

function(zelnor_wine_test_case testName program)
  cmake_parse_arguments(ARG "" "FILTER;TIMEOUT" "LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${ZELNOR_DEFAULT_TEST_TIMEOUT})
  endif()
  set(filter)
  if(ARG_FILTER)
    set(filter --gtest_filter=${ARG_FILTER})
  endif()
  add_test(NAME ${testName} COMMAND ${program} ${filter})
  set_tests_properties(${testName} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "wine;${ARG_LABELS}")
endfunction()
