// A file's access rights in the form of POSIX mode bits: owner, group and
// others. On Windows the bits stand for the DACL's entries for the current
// user, the Users group and Everyone; an entry for anybody else shows as
// kOtherPrincipals, so an owner-only check cannot pass by accident.
#pragma once

#include <string>

namespace fernix::test {

inline constexpr unsigned kOtherPrincipals = 010000;

// The rights of the file at path; fails the current test when they cannot
// be read.
unsigned ModeBits(const std::string& path);

// Gives the file exactly these rights. False when they cannot be set.
bool SetModeBits(const std::string& path, unsigned mode);

// Sets the process's file-creation mask for its lifetime (nothing where the
// platform has none).
class ScopedUmask {
public:
    explicit ScopedUmask(unsigned mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    unsigned previous_;
};

// Null when a file's rights bind this process when it opens the file;
// otherwise why not, for the skip message.
const char* RightsNotEnforced();

// Null when ModeBits shows what SetModeBits set (tried once on a scratch
// file); otherwise why not, for the skip message.
const char* RightsUnreadable();

// Null when symbolic links can be made (tried once); otherwise why not.
const char* SymlinksUnavailable();

}  // namespace fernix::test
