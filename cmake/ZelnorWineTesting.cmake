# Test programs of the Windows build, run under Wine by CTest, each in a
# network namespace of its own (tests/support/in-netns.sh), so that the
# server's fixed ports are free and nothing else is met there. GoogleTest is
# built from Debian's sources with the cross toolchain, since no Windows build
# of it is packaged.
#
# zelnor_add_wine_test(<name> SOURCES <files...> LIBS <targets...>)
#   builds one test program; it lands in bin/ beside KavZelnor.dll, where the
#   Windows loader looks first.
# zelnor_wine_test_case(<test name> <program> [FILTER <gtest filter>]
#                       [SERVER <KAVUSB_SIM value>] [WINDOWS_SERVER]
#                       [LABELS <labels...>] [TIMEOUT <seconds>])
#   registers a run of that program's tests that match the filter; SERVER
#   starts the Linux ZelnorServer on those simulated devices beside it, or
#   with WINDOWS_SERVER this build's ZelnorServer.exe under Wine.
# zelnor_wine_server_driver(<test name> <Linux test program> FILTER <filter>
#                           [TIMEOUT <seconds>])
#   registers a run of a Linux test program of the Linux build (build/tests)
#   whose tests start the server program: here they start this build's
#   ZelnorServer.exe under Wine instead.
set(ZELNOR_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
set(ZELNOR_SERVER_PROGRAM ${PROJECT_SOURCE_DIR}/build/bin/ZelnorServer
    CACHE FILEPATH "The Linux server program the Windows tests talk to")
set(ZELNOR_LINUX_CLIENT ${PROJECT_SOURCE_DIR}/build/bin/zelnor
    CACHE FILEPATH "The Linux command-line client that checks the installed Windows server")
set(ZELNOR_LINUX_TEST_DIR ${PROJECT_SOURCE_DIR}/build/tests
    CACHE PATH "The Linux build's test programs that drive the Windows server")
set(ZELNOR_WINDOWS_SERVER ${CMAKE_BINARY_DIR}/bin/ZelnorServer.exe)

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${ZELNOR_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Each width runs under the Wine loader of its own width, in a prefix of that
# width: Debian installs both loaders side by side.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ZELNOR_WINDOWS_NAME win64)
  set(ZELNOR_WINE_LOADER /usr/lib/wine/wine64 CACHE FILEPATH "The 64-bit Wine loader")
else()
  set(ZELNOR_WINDOWS_NAME win32)
  set(ZELNOR_WINE_LOADER /usr/lib/wine/wine CACHE FILEPATH "The 32-bit Wine loader")
endif()

set(ZELNOR_WINE_ENVIRONMENT
  WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
  WINEARCH=${ZELNOR_WINDOWS_NAME}
  ZELNOR_WINE_LOADER=${ZELNOR_WINE_LOADER}
  ZELNOR_SERVER=${ZELNOR_SERVER_PROGRAM})
set(ZELNOR_RUN_UNDER_WINE ${PROJECT_SOURCE_DIR}/tests/support/run-under-wine.sh)

# The prefix is made once, before the first test that needs it.
add_test(NAME wine_prefix_${ZELNOR_WINDOWS_NAME} COMMAND bash ${ZELNOR_RUN_UNDER_WINE} --prepare)
set_tests_properties(wine_prefix_${ZELNOR_WINDOWS_NAME} PROPERTIES
  FIXTURES_SETUP WinePrefix TIMEOUT 300 LABELS wine SKIP_RETURN_CODE 77
  ENVIRONMENT "${ZELNOR_WINE_ENVIRONMENT}")

function(zelnor_add_wine_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} gtest gtest_main)
endfunction()

set(ZELNOR_WINE_RUNNER /bin/sh ${PROJECT_SOURCE_DIR}/tests/support/in-netns.sh bash ${ZELNOR_RUN_UNDER_WINE})

# What every test run under Wine shares; environment is added to the
# prefix's own.
function(zelnor_wine_test_properties testName timeout labels environment)
  set_tests_properties(${testName} PROPERTIES
    TIMEOUT ${timeout}
    LABELS "wine;${labels}"
    SKIP_RETURN_CODE 77
    FIXTURES_REQUIRED WinePrefix
    # Wine tests share the prefix's one wineserver, so they run one at a time.
    RESOURCE_LOCK WinePrefix
    # A filter that matches nothing passes in GoogleTest; here it fails.
    FAIL_REGULAR_EXPRESSION "\\[  PASSED  \\] 0 tests"
    ENVIRONMENT "${ZELNOR_WINE_ENVIRONMENT};${environment}")
endfunction()

function(zelnor_wine_test_case testName program)
  # PARSE_ARGV keeps the semicolons of a device setting.
  cmake_parse_arguments(PARSE_ARGV 2 ARG "WINDOWS_SERVER" "FILTER;SERVER;TIMEOUT" "LABELS")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${ZELNOR_DEFAULT_TEST_TIMEOUT})
  endif()
  set(filter)
  if(ARG_FILTER)
    set(filter --gtest_filter=${ARG_FILTER})
  endif()
  if(DEFINED ARG_SERVER)
    add_test(NAME ${testName}
      COMMAND ${ZELNOR_WINE_RUNNER} --server "${ARG_SERVER}" $<TARGET_FILE:${program}> ${filter})
  else()
    add_test(NAME ${testName} COMMAND ${ZELNOR_WINE_RUNNER} $<TARGET_FILE:${program}> ${filter})
  endif()
  set(server)
  if(ARG_WINDOWS_SERVER)
    set(server ZELNOR_SERVER=${ZELNOR_WINDOWS_SERVER})
  endif()
  zelnor_wine_test_properties(${testName} ${ARG_TIMEOUT} "${ARG_LABELS}" "${server}")
endfunction()

function(zelnor_wine_server_driver testName program)
  cmake_parse_arguments(ARG "" "FILTER;TIMEOUT" "" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${ZELNOR_DEFAULT_TEST_TIMEOUT})
  endif()
  add_test(NAME ${testName}
    COMMAND ${ZELNOR_WINE_RUNNER} --linux ${ZELNOR_LINUX_TEST_DIR}/${program} --gtest_filter=${ARG_FILTER})
  # Both ends in a zone 5 h 45 min east of UTC, so that stamps in UTC, or in
  # another zone than the Linux side's, fail the local-time checks; a POSIX
  # zone text needs no time zone database.
  zelnor_wine_test_properties(${testName} ${ARG_TIMEOUT} "windows-server"
    "ZELNOR_SERVER_LOADER=${ZELNOR_WINE_LOADER};ZELNOR_SERVER_PROGRAM=${ZELNOR_WINDOWS_SERVER};TZ=ZLN-5:45")
endfunction()

# The driver of the windows' tests: clicks, types and reads back the controls
# of a program's window under Wine, from outside, as a user would.
add_executable(ui-driver ${PROJECT_SOURCE_DIR}/tests/support/win32/UiDriver.cpp)
target_link_libraries(ui-driver PRIVATE user32)
