# What the project's shared libraries with a C interface (KavZelnor and
# KavZelnorExt) have in common outside Windows, and how both are installed.

# Exports only the names the version script lists; versioned, with a soname
# of the major version.
function(zelnor_version_c_library target version_script)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${version_script}")
  # clang's sanitizer runtime (the fuzz build's) is linked into programs
  # only, so a library built with it has undefined references by design.
  if(NOT ZELNOR_FUZZ)
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
  set_target_properties(${target} PROPERTIES
    LINK_DEPENDS ${version_script}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
endfunction()

# cmake --install puts the library (component KavZelnor: the shared library
# and its soname link) and what building against it needs (component
# KavZelnorDev: the header, the unversioned link, a CMake package config and
# a pkg-config file) under the prefix. The folder holding target also holds
# <target>Config.cmake.in and <pc_name>.pc.in.
function(zelnor_install_c_library target header pc_name)
  include(CMakePackageConfigHelpers)
  install(TARGETS ${target} EXPORT ${target}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT KavZelnor NAMELINK_COMPONENT KavZelnorDev
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT KavZelnor
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT KavZelnorDev)
  install(FILES ${PROJECT_SOURCE_DIR}/include/${header}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT KavZelnorDev)
  install(EXPORT ${target}Targets NAMESPACE ${target}::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${target} COMPONENT KavZelnorDev)
  configure_package_config_file(${target}Config.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${target})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${target} COMPONENT KavZelnorDev)
  # The pkg-config file finds the prefix from its own place, so that it holds
  # wherever the package is installed (cmake --install --prefix).
  file(RELATIVE_PATH ZELNOR_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" ZELNOR_PC_TO_PREFIX "${ZELNOR_PC_TO_PREFIX}")
  configure_file(${pc_name}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc_name}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc_name}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT KavZelnorDev)
endfunction()
