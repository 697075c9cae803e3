#include "support/held_open.hpp"

#include <windows.h>

namespace fernix::test {

const char* HeldOpen::Unavailable(Sharing) { return nullptr; }

HeldOpen::HeldOpen(const std::string& path, Sharing sharing) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (sharing == Sharing::kReadWriteDelete ? FILE_SHARE_DELETE : 0);
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    held_ = h != INVALID_HANDLE_VALUE;
    if (held_) handle_ = h;
}

HeldOpen::~HeldOpen() {
    if (held_) CloseHandle(handle_);
}

std::string HeldOpen::ReadAll() const {
    std::string bytes;
    char buffer[4096];
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN)) return bytes;
    DWORD got = 0;
    while (ReadFile(handle_, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    return bytes;
}

}  // namespace fernix::test
