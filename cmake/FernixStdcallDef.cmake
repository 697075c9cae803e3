# cmake -P script: writes the .def file of fernix.dll's exports with their
# 32-bit __stdcall decoration (SeedEncrypt@16), read from the linked DLL's
# symbol table, for the import libraries of x86 hosts. A name of
# src/fernix.def that the DLL lacks fails the build.
#   -DNM=<nm> -DDLL=<fernix.dll> -DPLAIN_DEF=<src/fernix.def> -DOUTPUT=<.def>
execute_process(COMMAND ${NM} --defined-only ${DLL} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} cannot read ${DLL}")
endif()
file(STRINGS ${PLAIN_DEF} lines REGEX "^[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*$")
set(exports "")
foreach(line ${lines})
  string(STRIP "${line}" name)
  if(NOT symbols MATCHES " T _${name}@([0-9]+)\n")
    message(FATAL_ERROR "${DLL} has no __stdcall function ${name}")
  endif()
  string(APPEND exports "    ${name}@${CMAKE_MATCH_1}\n")
endforeach()
get_filename_component(source ${PLAIN_DEF} NAME)
file(WRITE ${OUTPUT} "; Made from ${source}: the exports as x86 callers name them.\nLIBRARY fernix.dll\nEXPORTS\n${exports}")
