// What the fuzz programs share: a failure that libFuzzer reports as a crash,
// and one scratch directory per process, removed at exit.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fernix::fuzz {

inline void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz: %s\n", what);
        std::abort();
    }
}

// A new empty directory under the system's temporary one; call it once.
inline std::filesystem::path ScratchDirectory(const char* name) {
    static std::filesystem::path made;
    std::string pattern = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
    Require(mkdtemp(pattern.data()) != nullptr, "scratch directory");
    made = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(made, ignored);
    });
    return made;
}

}  // namespace fernix::fuzz
