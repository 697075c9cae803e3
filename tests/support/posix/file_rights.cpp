/*
 * Reads and sets permission bits, and swaps the process umask for an object's lifetime.
 */
#include "support/file_rights.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fernix::test {

unsigned ModeBits(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // Drops the file type: 0100644 becomes 0644, with the set-id and sticky bits kept.
    return st.st_mode & 07777;
}

bool SetModeBits(const std::string& path, unsigned mode) { return chmod(path.c_str(), mode) == 0; }

// umask returns the mask it replaces.
ScopedUmask::ScopedUmask(unsigned mask) : previous_(umask(static_cast<mode_t>(mask))) {}
ScopedUmask::~ScopedUmask() { umask(static_cast<mode_t>(previous_)); }

const char* RightsNotEnforced() {
    return geteuid() == 0 ? "root reads any file; the directory case covers this as root" : nullptr;
}

}  // namespace fernix::test
