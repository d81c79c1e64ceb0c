# cmake -DSOURCE_DIR=<src> -P CheckLayering.cmake
# What the programs share lives in a layer below them (src/formats and
# lower): no tool includes another tool's files or the simulated devices',
# the simulated devices include no tool's, and the formats layer only its own.
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/tools/*.h ${SOURCE_DIR}/tools/*.cpp
     ${SOURCE_DIR}/sim/*.h ${SOURCE_DIR}/sim/*.cpp ${SOURCE_DIR}/formats/*.h ${SOURCE_DIR}/formats/*.cpp)
set(faults)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^(tools/[^/]+|[^/]+)/" owner "${source}")
  set(owner "${CMAKE_MATCH_1}")
  if(owner MATCHES "^tools/")
    set(forbidden "^(tools/|sim/)")
  elseif(owner STREQUAL "sim")
    set(forbidden "^tools/")
  else()
    set(forbidden "^(tools|sim|server|client|platform|chunks)/")
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
    if(included MATCHES "${forbidden}" AND NOT included MATCHES "^${owner}/")
      list(APPEND faults "src/${source} includes ${included}")
    endif()
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n  " listing)
  message(FATAL_ERROR "Includes across the layers:\n  ${listing}")
endif()
