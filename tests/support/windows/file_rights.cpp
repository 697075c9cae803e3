/*
 * Translates between Unix-style mode bits and the DACL of a file. The current user, the built-in
 * Users group and Everyone play owner, group and others. ModeBits gathers the rights that the DACL
 * allows these three and flags rights given to anyone else with kOtherPrincipals; SetModeBits
 * replaces the DACL with entries for the three alone. BitsOf and MaskOf convert single permission
 * digits in the two directions.
 */
#include "support/file_rights.hpp"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#include "support/windows/wine.hpp"

#include <memory>
#include <vector>

namespace fernix::test {
namespace {

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

std::vector<unsigned char> CurrentUserSid() {
    HANDLE token = nullptr;
    std::vector<unsigned char> sid;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
    DWORD size = 0;
    // This first call is meant to fail: it only fills in the size of the buffer needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
        PSID s = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
        // The SID lies inside the user buffer, which dies with this function, so its bytes are
        // copied out.
        sid.assign(static_cast<unsigned char*>(s), static_cast<unsigned char*>(s) + GetLengthSid(s));
    }
    CloseHandle(token);
    return sid;
}

std::vector<unsigned char> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
    sid.resize(size);
    return sid;
}

// Owner, group and others as mode-bit positions.
struct Principal {
    std::vector<unsigned char> sid;
    unsigned shift;
};

std::vector<Principal> Principals() {
    return {{CurrentUserSid(), 6}, {WellKnownSid(WinBuiltinUsersSid), 3}, {WellKnownSid(WinWorldSid), 0}};
}

unsigned BitsOf(ACCESS_MASK mask) {
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    // An entry may hold generic rights such as GENERIC_READ; mapping turns them into the file
    // rights that the tests below compare.
    MapGenericMask(&mask, &mapping);
    unsigned bits = 0;
    // The whole group of rights must be present. The three groups share rights such as
    // SYNCHRONIZE, so testing for an overlap would report read for a write-only entry.
    if ((mask & FILE_GENERIC_READ) == FILE_GENERIC_READ) bits |= 4;
    if ((mask & FILE_GENERIC_WRITE) == FILE_GENERIC_WRITE) bits |= 2;
    if ((mask & FILE_GENERIC_EXECUTE) == FILE_GENERIC_EXECUTE) bits |= 1;
    return bits;
}

ACCESS_MASK MaskOf(unsigned bits) {
    ACCESS_MASK mask = 0;
    if (bits & 4) mask |= FILE_GENERIC_READ;
    // FILE_GENERIC_WRITE does not include DELETE, so it is added. BitsOf does not look at it, and
    // 2 still reads back as 2.
    if (bits & 2) mask |= FILE_GENERIC_WRITE | DELETE;
    if (bits & 1) mask |= FILE_GENERIC_EXECUTE;
    return mask;
}

}  // namespace

unsigned ModeBits(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    const DWORD error = GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                              nullptr, &dacl, nullptr, &raw);
    // The DACL points into this descriptor, which must therefore live until the loop below is
    // done.
    std::unique_ptr<void, LocalFreer> descriptor(raw);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS)) << path;
    if (error != ERROR_SUCCESS) return 0;
    if (dacl == nullptr) return 0777 | kOtherPrincipals;  // no DACL: everybody may do everything
    const std::vector<Principal> principals = Principals();
    unsigned mode = 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) continue;
        const auto* header = static_cast<ACE_HEADER*>(entry);
        // Deny entries are not subtracted from the result. Inherit-only entries apply to children
        // and not to this object.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = &allowed->SidStart;
        const unsigned bits = BitsOf(allowed->Mask);
        bool known = false;
        for (const Principal& p : principals) {
            if (!p.sid.empty() && EqualSid(sid, const_cast<unsigned char*>(p.sid.data()))) {
                // Several entries for one principal add up: read (4) and write (2) for the current
                // user give 0600.
                mode |= bits << p.shift;
                known = true;
                break;
            }
        }
        if (!known && allowed->Mask != 0) mode |= kOtherPrincipals;
    }
    return mode;
}

bool SetModeBits(const std::string& path, unsigned mode) {
    const std::vector<Principal> principals = Principals();
    DWORD size = sizeof(ACL);
    for (const Principal& p : principals) {
        // A principal that could not be looked up fails the call before the file is touched.
        if (p.sid.empty()) return false;
        size += sizeof(ACCESS_ALLOWED_ACE) + static_cast<DWORD>(p.sid.size());
    }
    std::vector<unsigned char> storage(size);
    PACL acl = reinterpret_cast<PACL>(storage.data());
    if (!InitializeAcl(acl, size, ACL_REVISION)) return false;
    for (const Principal& p : principals) {
        // Mode 0640 gives the user 6 and the Users group 4; Everyone has 0 and gets no entry.
        const unsigned bits = (mode >> p.shift) & 7;
        if (bits != 0 &&
            !AddAccessAllowedAce(acl, ACL_REVISION, MaskOf(bits), const_cast<unsigned char*>(p.sid.data()))) {
            return false;
        }
    }
    // The protected flag keeps entries inherited from the parent directory from adding rights that
    // mode does not name. Mode 0 sets an empty DACL, which allows nothing, unlike a missing one.
    return SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, acl, nullptr) == ERROR_SUCCESS;
}

// Windows has no creation mask: a new file's rights come from its DACL.
ScopedUmask::ScopedUmask(unsigned mask) : previous_(mask) {}
ScopedUmask::~ScopedUmask() = default;

const char* RightsNotEnforced() {
    return UnderWine() ? "Wine opens files by their Unix permissions, not by their DACL" : nullptr;
}

}  // namespace fernix::test
