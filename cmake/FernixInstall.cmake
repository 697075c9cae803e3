include(CMakePackageConfigHelpers)

# Shared and static library side by side; the C header and the C++ one over it.
install(TARGETS fernix fernix_static EXPORT fernixTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The archive installs as libfernix.a beside libfernix.so.
set_target_properties(fernix_static PROPERTIES OUTPUT_NAME fernix EXPORT_NAME fernix_static)
if(WIN32)
  # fernix.dll's import library is libfernix.dll.a; the archive keeps its own name.
  set_target_properties(fernix_static PROPERTIES OUTPUT_NAME fernix_static)
endif()

install(EXPORT fernixTargets NAMESPACE fernix:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/fernix)
configure_package_config_file(cmake/fernixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/fernixConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/fernix)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/fernixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/fernixConfig.cmake ${PROJECT_BINARY_DIR}/fernixConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/fernix)

# pkg-config's paths. Where the prefix is fixed (`make install`, the Debian
# package) they are the install prefix itself, written when the install
# runs, so `cmake --install --prefix` gets its own. A Windows layout is
# moved about as a zip: its prefix is taken relative to the .pc file.
file(RELATIVE_PATH FERNIX_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" FERNIX_PC_TO_PREFIX "${FERNIX_PC_TO_PREFIX}")
if(WIN32)
  set(FERNIX_PC_PREFIX "\${pcfiledir}/${FERNIX_PC_TO_PREFIX}")
  configure_file(cmake/fernix.pc.in ${PROJECT_BINARY_DIR}/fernix.pc @ONLY)
else()
  set(FERNIX_PC_PREFIX "@FERNIX_PC_PREFIX@")  # filled in by the install
  configure_file(cmake/fernix.pc.in ${PROJECT_BINARY_DIR}/fernix.pc.in @ONLY)
  install(CODE "
    set(FERNIX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_BINARY_DIR}/fernix.pc.in\" \"${PROJECT_BINARY_DIR}/fernix.pc\" @ONLY)")
endif()
install(FILES ${PROJECT_BINARY_DIR}/fernix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The licence, and its name in Debian's machine-readable form.
file(WRITE ${PROJECT_BINARY_DIR}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: fernix\n\n"
  "Files: *\n"
  "Copyright: the fernix developers\n"
  "License: Apache-2.0\n"
  " The full text is in LICENSE beside this file (on Debian also in\n"
  " /usr/share/common-licenses/Apache-2.0).\n")
install(FILES LICENSE ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/fernix)

# `make package`: one Debian package with everything above and the fernix
# tool; Depends comes from the shared libraries the binaries link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fernix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "fernix")
set(CPACK_PACKAGE_CONTACT "fernix maintainers <fernix@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "fernix runs one mutual-TLS transaction exchange with a transaction server and\n"
  "offers its SEED-variant block cipher (ECB, CBC, key files, file encryption) to\n"
  "host applications through a plain C interface. This package holds the shared\n"
  "and static library, the header, the pkg-config and CMake files and the fernix\n"
  "command-line tool. License: Apache-2.0.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libssl-dev")  # for linking the static library
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# The bindings stay out of the package, which would then depend on their
# runtimes: one package of the remaining components.
get_cmake_property(CPACK_COMPONENTS_ALL COMPONENTS)
list(REMOVE_ITEM CPACK_COMPONENTS_ALL java dotnet cobol)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
include(CPack)
