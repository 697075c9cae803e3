// Holds a file open for reading for the object's lifetime, the way another
// Windows program does that lets others read and write the file but not
// delete or rename it (no FILE_SHARE_DELETE), so no rename may replace it.
#pragma once

#include <string>

namespace fernix::test {

class HeldOpen {
public:
    // Null where a file can be held so; otherwise why not, for the skip.
    static const char* Unavailable();

    explicit HeldOpen(const std::string& path);
    ~HeldOpen();
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

    bool held() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;
};

}  // namespace fernix::test
