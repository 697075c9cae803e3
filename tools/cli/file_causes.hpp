// What the tool can see for itself about the files of a command: reasons to
// refuse before anything is touched, and, after the library answered 0, the
// cause a user can act on. The library reports only success or failure, and
// errno after one of its calls means nothing, so every cause here comes from
// looking at the paths, their directories, the free space and the key file.
#pragma once

#include <cstdint>
#include <string>

namespace fernix::cli {

// Why IN cannot be an input file ("" when it can): absent, a directory, or
// not a regular file.
std::string InputRefusal(const std::string& in);

// Why OUT cannot be an output ("" when it can): a directory, or its directory
// is absent or not a directory.
std::string OutputRefusal(const std::string& out);

// Why this user cannot write OUT, seen before anything is made ("" when it
// may): a part of its name longer than a file name may be, an existing file
// it may not write, a directory it cannot create files in. An existing
// output that this user may write is left to the library.
std::string OutputWriteRefusal(const std::string& out);

// Why a key file KEY that does not exist yet cannot be made ("" when it
// can): its directory missing or not one, a name too long, a directory this
// user cannot create files in.
std::string KeyCreationRefusal(const std::string& key);

// After SeedReadUserKey answered 0: short (and how short), unreadable, or not
// creatable and why. existed: whether the file was there before the call.
std::string KeyFileCause(const std::string& key, bool existed);

// After a file operation answered 0: the input no longer readable, the
// output's directory not writable, or too little free space for needed
// bytes. "" when none of these is visible.
std::string FileJobCause(const std::string& in, const std::string& out, std::uintmax_t needed);

}  // namespace fernix::cli
