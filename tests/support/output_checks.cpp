#include "support/output_checks.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/child_process.hpp"
#include "support/file_rights.hpp"

namespace fernix::test {

ForeignFile MakeForeign(const std::string& path, unsigned mode) {
    ForeignFile file;
    file.acl = AccessAcl(mode, 4242, 6);
    EXPECT_TRUE(SetOwner(path, kUnprivilegedId, kUnprivilegedId));
    EXPECT_TRUE(SetModeBits(path, mode));
    EXPECT_TRUE(SetAttribute(path, "system.posix_acl_access", file.acl));
    EXPECT_TRUE(SetAttribute(path, "user.origin", "host"));
    file.identity = IdentityOf(path);
    return file;
}

void ExpectKeptByReplacement(const std::string& path, const ForeignFile& before, unsigned mode) {
    const FileIdentity after = IdentityOf(path);
    EXPECT_NE(after.inode, before.identity.inode);  // replaced, not rewritten
    EXPECT_EQ(after.uid, before.identity.uid);
    EXPECT_EQ(after.gid, before.identity.gid);
    EXPECT_EQ(ModeBits(path), mode);
    EXPECT_EQ(Attribute(path, "system.posix_acl_access"), before.acl);
    EXPECT_EQ(Attribute(path, "user.origin"), "host");
}

void ExpectOnlyTemporaryFilesBesides(const TempDir& dir, const std::set<std::string>& keep, const std::string& name) {
    const std::regex temporary("\\." + name + "\\.[0-9A-Za-z]{6}\\.tmp");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string found = entry.path().filename().string();
        if (keep.count(found) == 0) {
            EXPECT_TRUE(std::regex_match(found, temporary)) << found;
        }
    }
}

}  // namespace fernix::test
