# cmake -DNM=<nm> -DLIBRARY=<libKavUSB.so> -P CheckExports.cmake
set(expected
  DIO_ConfigureEx DIO_StreamClose DIO_StreamFrame DIO_StreamOpen DIO_StreamSetClocks DIO_Write1
  GetDeviceByEEPROMData KavUSBSim_Reload KavUSB_ClearFIFO)
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^ \n]+\n" lines "${listing}")
set(exported)
foreach(line IN LISTS lines)
  string(STRIP "${line}" name)
  list(APPEND exported ${name})
endforeach()
list(SORT exported)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "libKavUSB exports ${exported}, expected ${expected}")
endif()
