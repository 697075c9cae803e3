// Holds a file open for reading for the object's lifetime, the way another
// program does. On Windows the sharing decides whether a rename may replace
// the file meanwhile: without FILE_SHARE_DELETE it may not.
#pragma once

#include <string>

namespace fernix::test {

class HeldOpen {
public:
    enum class Sharing {
        kReadWrite,        // others may read and write, not delete or rename
        kReadWriteDelete,  // others may also delete or rename it
    };

    // Null where a file can be held so; otherwise why not, for the skip.
    static const char* Unavailable(Sharing sharing);

    HeldOpen(const std::string& path, Sharing sharing);
    ~HeldOpen();
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

    bool held() const { return held_; }

    // The bytes of the held file, from its start, through this handle.
    std::string ReadAll() const;

private:
    bool held_ = false;
    void* handle_ = nullptr;
    int fd_ = -1;
};

}  // namespace fernix::test
