// A file system of a few hundred KiB mounted over an empty directory for
// the object's lifetime, so that a write meets a real full disk (ENOSPC).
#pragma once

#include <cstddef>
#include <string>

namespace fernix::test {

class SmallFileSystem {
public:
    // Null where one can be mounted here (tried once); otherwise why not.
    static const char* Unavailable();

    SmallFileSystem(const std::string& directory, std::size_t bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }

private:
    std::string directory_;
    bool mounted_ = false;
};

}  // namespace fernix::test
