# Installs the library's components (the client and the extension library)
# into a fresh prefix, then builds and runs a C application against them twice: with the pkg-config file and with the CMake
# package config.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DC_COMPILER=...
#         -DC_FLAGS=... -DGENERATOR=... -P InstallTest.cmake

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${output}")
  endif()
endfunction()

separate_arguments(flags UNIX_COMMAND "${C_FLAGS}")
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
foreach(component IN ITEMS KavZelnor KavZelnorDev)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component ${component})
endforeach()

file(GLOB pcfile ${prefix}/lib*/pkgconfig/kavzelnor.pc ${prefix}/lib/*/pkgconfig/kavzelnor.pc)
if(NOT pcfile)
  message(FATAL_ERROR "no kavzelnor.pc under ${prefix}")
endif()
get_filename_component(pcdir ${pcfile} DIRECTORY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir} pkg-config --cflags --libs kavzelnor kavzelnorext
  RESULT_VARIABLE result OUTPUT_VARIABLE pkgflags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know kavzelnor and kavzelnorext")
endif()
separate_arguments(pkgflags UNIX_COMMAND "${pkgflags}")
string(REGEX MATCH "-L[^ ;]+" libflag "${pkgflags}")
string(SUBSTRING "${libflag}" 2 -1 libdir)
run(${C_COMPILER} -std=c99 -Wall -Wextra -Werror -pedantic ${flags} ${CONSUMER_DIR}/consumer.c ${pkgflags}
  -Wl,-rpath,${libdir} -o ${WORK_DIR}/consumer-pkgconfig)
run(${WORK_DIR}/consumer-pkgconfig)

run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer-build -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer-build)
run(${WORK_DIR}/consumer-build/consumer)
