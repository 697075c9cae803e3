// What the built shared library exports, read from the file itself (ELF
// dynamic symbols on POSIX, the PE export table on Windows), so no tool has
// to be installed.
#pragma once

#include <set>
#include <string>

namespace fernix::test {

struct LibraryExports {
    std::set<std::string> defined;  // exported symbol names
    std::string name;               // the SONAME, or the DLL name of the export table
    std::string error;              // empty when the file was read in full
};

LibraryExports ReadLibraryExports(const char* path);

// The name that hosts load the library by.
extern const char* const kLibraryLoadName;

}  // namespace fernix::test
