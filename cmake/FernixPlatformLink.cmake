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
# The .def file, not the dllexport attributes, decides the export table;
# --exclude-all-symbols keeps the linker from adding anything from the static
# runtime and OpenSSL archives.
target_link_options(fernix PRIVATE
  "${FERNIX_DEF_FILE}"
  "LINKER:--exclude-all-symbols"
  "LINKER:--no-undefined")
set_property(TARGET fernix APPEND PROPERTY LINK_DEPENDS ${FERNIX_DEF_FILE})

# Sockets, certificate store (OpenSSL), random source, security descriptors.
set(FERNIX_WINDOWS_LIBRARIES ws2_32 crypt32 bcrypt advapi32)
target_link_libraries(fernix PRIVATE ${FERNIX_WINDOWS_LIBRARIES})
target_link_libraries(fernix_usage INTERFACE ${FERNIX_WINDOWS_LIBRARIES})
# Whatever links the static archive (tests, benchmarks) calls the functions
# directly, not through the DLL's import slots.
target_compile_definitions(fernix_usage INTERFACE FERNIX_STATIC)
