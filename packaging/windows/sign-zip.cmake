# Run by CPack before it packs the zip: the programs and DLLs it staged,
# signed by sign.sh where a certificate is given (as the installer's are).
file(GLOB_RECURSE binaries "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.dll")
if(binaries)
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sign.sh ${binaries} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "signing the zip's programs and DLLs failed")
  endif()
endif()
