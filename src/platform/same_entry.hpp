// Whether two paths name one file, also before it exists: the platform's
// files.cpp gives it the separators and the name comparison it has.
#pragma once

#include <cstring>

#include "platform/files.hpp"

namespace fernix::platform {

// The same existing file (links and other names included); or, when
// neither exists, the same name in the same directory; never a file that
// exists and one that does not.
template <typename EqualNames>
bool NameSameFileWith(const char* a, const char* b, const char* separators, EqualNames equal_names) {
    FileId a_id, b_id;
    const bool a_exists = IdentifyPath(a, &a_id);
    const bool b_exists = IdentifyPath(b, &b_id);
    if (a_exists || b_exists) return a_exists && b_exists && a_id.SameFile(b_id);
    const auto name_of = [separators](const char* path) {
        const char* name = path + std::strlen(path);
        while (name > path && std::strchr(separators, name[-1]) == nullptr) --name;
        return name;
    };
    const char* a_name = name_of(a);
    const char* b_name = name_of(b);
    if (*a_name == 0 || !equal_names(a_name, b_name)) return false;
    // The directories: "." for a bare name, else the path up to the name.
    char a_dir[kMaxFilePath];
    char b_dir[kMaxFilePath];
    const auto directory_of = [](const char* path, const char* name, char* dir) {
        const std::size_t length = static_cast<std::size_t>(name - path);
        if (length == 0) {
            std::memcpy(dir, ".", 2);
        } else {
            std::memcpy(dir, path, length);
            dir[length] = 0;
        }
    };
    if (static_cast<std::size_t>(a_name - a) >= kMaxFilePath || static_cast<std::size_t>(b_name - b) >= kMaxFilePath)
        return false;
    directory_of(a, a_name, a_dir);
    directory_of(b, b_name, b_dir);
    return IdentifyPath(a_dir, &a_id) && IdentifyPath(b_dir, &b_id) && a_id.SameFile(b_id);
}

}  // namespace fernix::platform
