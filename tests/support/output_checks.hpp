// Checks shared by the key file and file encryption tests: what a replaced
// file must keep, and what a killed write may leave behind.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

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

// The same check; returns the temporary files found.
std::vector<std::string> TemporaryFilesBesides(const TempDir& dir, const std::set<std::string>& keep,
                                               const std::string& name);

// Checks what a write of `name` killed at some moment left: the name holds
// `earlier` (null: there was no file) or `complete`, or nothing where there
// was no file; the other names besides `keep` are temporary files of
// `name`: at most `most_left` of them, each holding `complete`, or any
// number (partial ones too) when it is empty.
void ExpectOldNewOrNoneAfterAKill(const TempDir& dir, const std::set<std::string>& keep, const std::string& name,
                                  const std::string* earlier, const std::string& complete,
                                  std::optional<std::size_t> most_left);

}  // namespace fernix::test
