// Checks shared by the key file and file encryption tests: what a replaced
// file must keep, and what a killed write may leave behind.
#pragma once

#include <set>
#include <string>

#include "support/file_metadata.hpp"
#include "support/temp_dir.hpp"

namespace fernix::test {

// A file made another user's (kUnprivilegedId) with `mode`, an ACL naming
// one more user and an attribute "user.origin"; fails the test when any of
// it cannot be set.
struct ForeignFile {
    FileIdentity identity;
    std::string acl;
};
ForeignFile MakeForeign(const std::string& path, unsigned mode);

// The file at path is a new file (not `before` rewritten) with the owner,
// group, ACL and attribute of `before`, and mode `mode`.
void ExpectKeptByReplacement(const std::string& path, const ForeignFile& before, unsigned mode);

// Names in `dir` other than `keep` are leftovers of a killed write; each
// must be a temporary file of `name`: ".NAME.XXXXXX.tmp", matching neither
// "*" nor "*.enc".
void ExpectOnlyTemporaryFilesBesides(const TempDir& dir, const std::set<std::string>& keep, const std::string& name);

}  // namespace fernix::test
