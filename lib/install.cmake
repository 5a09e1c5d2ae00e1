# Installation of libkp2 (included by lib/CMakeLists.txt): the public header,
# the shared library with its SONAME links, the static archive, a pkg-config
# file libkp2.pc and a CMake package, so that find_package(kp2) gives the
# imported targets kp2::kp2 (shared) and kp2::kp2_static.
include(CMakePackageConfigHelpers)

set(KP2_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kp2)

install(TARGETS kp2 kp2_static
  EXPORT kp2Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT kp2Targets
  NAMESPACE kp2::
  FILE kp2Targets.cmake
  DESTINATION ${KP2_CMAKE_DIR})

configure_package_config_file(
  ${CMAKE_CURRENT_SOURCE_DIR}/kp2Config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kp2Config.cmake
  INSTALL_DESTINATION ${KP2_CMAKE_DIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/kp2ConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/kp2Config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/kp2ConfigVersion.cmake
  DESTINATION ${KP2_CMAKE_DIR})

# libkp2.pc is written at install time, so that its paths name the prefix
# actually installed into (cmake --install --prefix P), not the configured one.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KP2_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(KP2_PC_LIBDIR "\${exec_prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KP2_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(KP2_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(KP2_PC_PREFIX "@KP2_PC_PREFIX@")  # kept for the install step
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/libkp2.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/libkp2.pc.configured @ONLY)
install(CODE "
  file(READ \"${CMAKE_CURRENT_BINARY_DIR}/libkp2.pc.configured\" _kp2_pc)
  string(REPLACE \"@KP2_PC_PREFIX@\" \"\${CMAKE_INSTALL_PREFIX}\" _kp2_pc \"\${_kp2_pc}\")
  file(WRITE \"${CMAKE_CURRENT_BINARY_DIR}/libkp2.pc\" \"\${_kp2_pc}\")
")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/libkp2.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
