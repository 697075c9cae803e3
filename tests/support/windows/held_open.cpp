/*
 * Keeps an existing file open for the object's lifetime, sharing reads and writes but not
 * deletion, so others cannot delete it meanwhile.
 */
#include "support/held_open.hpp"

#include <windows.h>

namespace fernix::test {

const char* HeldOpen::Unavailable() { return nullptr; }

HeldOpen::HeldOpen(const std::string& path) {
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // After a failed open handle_ is not assigned.
    if (h != INVALID_HANDLE_VALUE) handle_ = h;
}

HeldOpen::~HeldOpen() {
    if (handle_ != nullptr) CloseHandle(handle_);
}

}  // namespace fernix::test
