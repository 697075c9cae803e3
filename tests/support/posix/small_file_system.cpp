/*
 * Mounts a size-limited tmpfs over a directory and detaches it on destruction.
 */
#include "support/small_file_system.hpp"

#include <sys/mount.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace fernix::test {

const char* SmallFileSystem::Unavailable() {
    static const bool available = [] {
        TempDir dir;
        // Declared after dir, so it is unmounted before dir is destroyed.
        SmallFileSystem probe(dir.path().string(), 64 * 1024);
        return probe.mounted();
    }();
    return available ? nullptr : "this process may not mount a tmpfs (no CAP_SYS_ADMIN)";
}

SmallFileSystem::SmallFileSystem(const std::string& directory, std::size_t bytes) : directory_(directory) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = mount("tmpfs", directory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
    // A lazy unmount succeeds even with files still open there.
    if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
}

}  // namespace fernix::test
