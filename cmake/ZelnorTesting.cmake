# zelnor_add_gtest(<name> SOURCES <files...> LIBS <targets...> [TIMEOUT <seconds>] [LABELS <labels...>] [NETNS])
# Builds one GoogleTest program and registers each of its tests with CTest,
# every one with a time-out so that a hang fails instead of stalling CI.
# NETNS runs each test in a network namespace of its own
# (tests/support/in-netns.sh), for tests that need the system's fixed ports.
set(ZELNOR_DEFAULT_TEST_TIMEOUT 60)

function(zelnor_add_gtest name)
  cmake_parse_arguments(ARG "NETNS" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${ZELNOR_DEFAULT_TEST_TIMEOUT})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(ARG_NETNS)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR /bin/sh ${PROJECT_SOURCE_DIR}/tests/support/in-netns.sh)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
endfunction()
include(GoogleTest)
