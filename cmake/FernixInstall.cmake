include(CMakePackageConfigHelpers)

install(TARGETS fernix EXPORT fernixTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT fernixTargets NAMESPACE fernix:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/fernix)
configure_package_config_file(cmake/fernixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/fernixConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/fernix)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/fernixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/fernixConfig.cmake ${PROJECT_BINARY_DIR}/fernixConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/fernix)

# The prefix is taken relative to the .pc file itself, so the file stays
# right when `cmake --install --prefix` picks another prefix than configure.
file(RELATIVE_PATH FERNIX_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" FERNIX_PC_TO_PREFIX "${FERNIX_PC_TO_PREFIX}")
configure_file(cmake/fernix.pc.in ${PROJECT_BINARY_DIR}/fernix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/fernix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
