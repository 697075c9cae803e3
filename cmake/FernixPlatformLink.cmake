# Platform-specific linking of the shared library, included right after it
# is defined. Only Windows needs anything here: fernix.dll with an import
# library, exactly the exports of src/fernix.def, and no run-time DLL
# besides the system's, so a host ships fernix.dll alone.
if(NOT WIN32)
  return()
endif()

set(FERNIX_DEF_FILE ${PROJECT_SOURCE_DIR}/src/fernix.def)
set_target_properties(fernix PROPERTIES
  PREFIX ""
  OUTPUT_NAME fernix
  IMPORT_PREFIX lib
  IMPORT_SUFFIX .dll.a)
# The .def file alone decides the export table (fernix.h marks nothing
# dllexport); --exclude-all-symbols keeps the linker from adding anything
# from the static runtime and OpenSSL archives.
target_link_options(fernix PRIVATE
  "${FERNIX_DEF_FILE}"
  "LINKER:--exclude-all-symbols"
  "LINKER:--no-undefined")
set_property(TARGET fernix APPEND PROPERTY LINK_DEPENDS ${FERNIX_DEF_FILE})
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The __stdcall functions are _SeedEncrypt@16 and so on in the objects;
  # the plain names of the .def file resolve to them without a warning.
  target_link_options(fernix PRIVATE "LINKER:--enable-stdcall-fixup")
endif()

# Sockets, certificate store (OpenSSL), random source, security descriptors.
set(FERNIX_WINDOWS_LIBRARIES ws2_32 crypt32 bcrypt advapi32)
target_link_libraries(fernix PRIVATE ${FERNIX_WINDOWS_LIBRARIES})
target_link_libraries(fernix_usage INTERFACE ${FERNIX_WINDOWS_LIBRARIES})
# Whatever links the static archive (tests, benchmarks) calls the functions
# directly, not through the DLL's import slots.
target_compile_definitions(fernix_usage INTERFACE FERNIX_STATIC)

# A version resource from the project version, so Explorer and installers
# show what this DLL is.
enable_language(RC)
configure_file(${PROJECT_SOURCE_DIR}/src/platform/windows/fernix.rc.in ${PROJECT_BINARY_DIR}/fernix.rc @ONLY)
target_sources(fernix PRIVATE ${PROJECT_BINARY_DIR}/fernix.rc)

# After the link, in this order: the import libraries, then the debug
# information moved out of the shipped DLL into fernix.dll.debug beside it
# (found again through the DLL's debug link).
#   libfernix.dll.a  for MinGW hosts
#   fernix.lib       for MSVC hosts; llvm-dlltool's x86 output, unlike GNU
#                    dlltool's, links where SafeSEH is enforced
find_program(FERNIX_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
set(FERNIX_DLL $<TARGET_FILE:fernix>)
set(FERNIX_DLL_DIR $<TARGET_FILE_DIR:fernix>)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The linker's own import library would name the plain symbols, which an
  # x86 caller of a __stdcall function does not look for: both are made
  # from the decorated names, each import bound to the plain export (-k).
  set(FERNIX_IMPORT_DEF ${PROJECT_BINARY_DIR}/fernix-x86.def)
  add_custom_command(TARGET fernix POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLL=${FERNIX_DLL} -DPLAIN_DEF=${FERNIX_DEF_FILE}
            -DOUTPUT=${FERNIX_IMPORT_DEF} -P ${PROJECT_SOURCE_DIR}/cmake/FernixStdcallDef.cmake
    COMMAND ${CMAKE_DLLTOOL} -k -d ${FERNIX_IMPORT_DEF} -D fernix.dll -l $<TARGET_LINKER_FILE:fernix>
    COMMAND ${FERNIX_LLVM_DLLTOOL} -m i386 -k -d ${FERNIX_IMPORT_DEF} -D fernix.dll -l ${FERNIX_DLL_DIR}/fernix.lib
    VERBATIM)
else()
  add_custom_command(TARGET fernix POST_BUILD
    COMMAND ${FERNIX_LLVM_DLLTOOL} -m i386:x86-64 -d ${FERNIX_DEF_FILE} -D fernix.dll -l ${FERNIX_DLL_DIR}/fernix.lib
    VERBATIM)
endif()
add_custom_command(TARGET fernix POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} --only-keep-debug fernix.dll fernix.dll.debug
  COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=fernix.dll.debug fernix.dll
  WORKING_DIRECTORY ${FERNIX_DLL_DIR}
  VERBATIM)
install(FILES ${PROJECT_BINARY_DIR}/fernix.lib DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The licence notices of what fernix.dll and fernix.exe link in statically:
# OpenSSL (kept with its cached build), the MinGW-w64 runtime with
# winpthreads, and GCC's runtime (libstdc++, libgcc), the last two as
# Debian's packages of the toolchain state them.
set(FERNIX_WINDOWS_NOTICES
  "${OPENSSL_ROOT_DIR}/LICENSE.txt|OpenSSL.txt"
  "/usr/share/doc/mingw-w64-common/copyright|mingw-w64-runtime-and-winpthreads.txt"
  "/usr/share/doc/gcc-mingw-w64-base/copyright|gcc-runtime-libstdc++-libgcc.txt")
foreach(notice ${FERNIX_WINDOWS_NOTICES})
  string(REPLACE "|" ";" notice "${notice}")
  list(GET notice 0 from)
  list(GET notice 1 to)
  if(NOT EXISTS "${from}")
    message(FATAL_ERROR "licence notice ${from} is missing; a Windows build cannot ship without it")
  endif()
  install(FILES "${from}" DESTINATION licenses RENAME "${to}")
endforeach()
