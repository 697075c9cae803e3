/*
 * Prepares files with distinctive metadata, then compares what a replacement or an interrupted
 * write left on disk. MakeForeign returns a record that ExpectKeptByReplacement takes after the
 * write, and the check after a kill builds on the directory scan of TemporaryFilesBesides.
 * Mismatches are reported through EXPECT macros, so the remaining checks still run.
 */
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
    // The owner goes first because chown can clear set-id bits that SetModeBits would have set.
    EXPECT_TRUE(SetOwner(path, kUnprivilegedId, kUnprivilegedId));
    EXPECT_TRUE(SetModeBits(path, mode));
    EXPECT_TRUE(SetAttribute(path, "system.posix_acl_access", file.acl));
    EXPECT_TRUE(SetAttribute(path, "user.origin", "host"));
    // Read last, so that uid and gid are those of the new owner.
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

std::vector<std::string> TemporaryFilesBesides(const TempDir& dir, const std::set<std::string>& keep,
                                               const std::string& name) {
    // For the name "out", ".out.a1B2c3.tmp" matches and ".out.tmp" does not.
    const std::regex temporary("\\." + name + "\\.[0-9A-Za-z]{6}\\.tmp");
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string entry_name = entry.path().filename().string();
        if (keep.count(entry_name) != 0) continue;
        EXPECT_TRUE(std::regex_match(entry_name, temporary)) << entry_name;
        // A name that fails the pattern is still returned, so it counts towards most_left.
        found.push_back(entry_name);
    }
    return found;
}

void ExpectOnlyTemporaryFilesBesides(const TempDir& dir, const std::set<std::string>& keep, const std::string& name) {
    (void)TemporaryFilesBesides(dir, keep, name);
}

void ExpectOldNewOrNoneAfterAKill(const TempDir& dir, const std::set<std::string>& keep, const std::string& name,
                                  const std::string* earlier, const std::string& complete,
                                  std::optional<std::size_t> most_left) {
    // symlink_status does not follow links, so a dangling link counts as present.
    if (std::filesystem::exists(std::filesystem::symlink_status(dir.File(name)))) {
        const std::string now = dir.Read(name);
        EXPECT_TRUE(now == complete || (earlier != nullptr && now == *earlier))
            << name << " holds " << now.size() << " bytes that are neither the earlier nor the new content";
    } else {
        EXPECT_EQ(earlier, nullptr) << "the earlier " << name << " is gone";
    }
    const std::vector<std::string> left = TemporaryFilesBesides(dir, keep, name);
    // Without a limit, partial files are accepted and only their names have been checked.
    if (!most_left) return;
    EXPECT_LE(left.size(), *most_left);
    for (const std::string& file : left) {
        const std::string content = dir.Read(file);
        EXPECT_TRUE(content == complete) << file << " holds " << content.size() << " bytes, not the whole new content";
    }
}

}  // namespace fernix::test
