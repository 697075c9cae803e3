/*
 * Turns a path, or the paths of a failed job, into one sentence saying why it cannot be used,
 * where an empty string means no objection was found. Checks made before a command runs and causes
 * looked up after a failure share the same helpers, chiefly CreationCause for directories and
 * NameTooLong for the parts of a path. Nothing is kept between calls: an answer describes the file
 * system at the moment of asking, and may be out of date by the time the caller acts on it.
 */
#include "cli/file_causes.hpp"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "cli/common.hpp"
#include "keyfile/keyfile_internal.hpp"

namespace fernix::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kKeySize = keyfile::kUserKeySize;

// The directory a file is created in: "." for a bare name.
fs::path DirectoryOf(const std::string& file) {
    const fs::path parent = fs::path(file).parent_path();
    // A bare name such as out.bin has an empty parent, and an empty path does not exist for the
    // file system, so the lookups need "." instead.
    return parent.empty() ? fs::path(".") : parent;
}

std::string QuotedPath(const fs::path& path) { return cli::Quoted(std::string_view(path.string())); }

bool CanRead(const std::string& file) {
    const std::ifstream in(file, std::ios::binary);
    return in.is_open();
}

// Why nothing can be created in dir, or "".
std::string CreationCause(const fs::path& dir, std::uintmax_t needed) {
    std::error_code error;
    if (!fs::exists(dir, error)) return "the directory " + QuotedPath(dir) + " does not exist";
    if (!fs::is_directory(dir, error)) return QuotedPath(dir) + " is not a directory";
    if (!CanCreateIn(dir)) return "this user cannot create files in " + QuotedPath(dir);
    const fs::space_info space = fs::space(dir, error);
    // With needed 0 this is never true, as both counts are unsigned, so callers that pass 0 skip
    // the space test. If the query itself fails, free space is not held against the directory.
    if (!error && space.available < needed) {
        return "the disk holding " + QuotedPath(dir) + " is full (" + std::to_string(needed) + " bytes needed, " +
               std::to_string(space.available) + " free)";
    }
    return "";
}

constexpr std::size_t kMaxNameBytes = 255;  // a file name, as POSIX file systems and NTFS take it
constexpr std::size_t kShownNameBytes = 40;

// A part of path longer than a file name may be, or "".
std::string NameTooLong(const std::string& path) {
    for (const fs::path& part : fs::path(path)) {
        const std::string name = part.string();
        if (name.size() > kMaxNameBytes) {
            // A 300-byte part is quoted by its first 40 bytes and "...", while the sentence still
            // gives the full 300.
            return "the name " + QuotedPath(name.substr(0, kShownNameBytes) + "...") + " is too long: " +
                   std::to_string(name.size()) + " bytes, a file name may have at most " +
                   std::to_string(kMaxNameBytes);
        }
    }
    return "";
}

// An existing regular file this user may not write: opened for appending,
// which changes nothing.
bool WriteRefused(const std::string& file) {
    std::error_code error;
    // The link itself is looked at, not its target, so symbolic links, like devices and pipes,
    // give false without being opened. The test must precede the open, because append mode would
    // create an absent file.
    if (!fs::is_regular_file(fs::symlink_status(file, error))) return false;
    const std::ofstream out(file, std::ios::binary | std::ios::app);
    return !out.is_open();
}

}  // namespace

std::string OutputWriteRefusal(const std::string& out) {
    if (std::string too_long = NameTooLong(out); !too_long.empty()) return "cannot write " + Quoted(out) + ": " + too_long;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(out, error);
    // A dangling symbolic link counts as existing here: WriteRefused passes it, and its directory
    // is not examined.
    if (fs::exists(status)) {
        return WriteRefused(out) ? "cannot write " + Quoted(out) + ": this user may not write the existing file" : "";
    }
    const std::string cause = CreationCause(DirectoryOf(out), 0);
    return cause.empty() ? "" : "cannot write " + Quoted(out) + ": " + cause;
}

std::string KeyCreationRefusal(const std::string& key) {
    std::string cause = NameTooLong(key);
    if (cause.empty()) cause = CreationCause(DirectoryOf(key), 0);
    return cause.empty() ? "" : "cannot create the key file " + Quoted(key) + ": " + cause;
}

std::string InputRefusal(const std::string& in) {
    std::error_code error;
    const fs::file_status status = fs::status(in, error);
    if (!fs::exists(status)) return "no input file " + Quoted(in);
    if (fs::is_directory(status)) return "input " + Quoted(in) + " is a directory, not a file";
    if (!fs::is_regular_file(status)) return "input " + Quoted(in) + " is not a regular file";
    return "";
}

std::string OutputRefusal(const std::string& out) {
    std::error_code error;
    if (fs::is_directory(out, error)) return "output " + Quoted(out) + " is a directory";
    const fs::path dir = DirectoryOf(out);
    if (!fs::exists(dir, error)) return "the directory " + QuotedPath(dir) + " of output " + Quoted(out) + " does not exist";
    if (!fs::is_directory(dir, error)) return QuotedPath(dir) + " in output " + Quoted(out) + " is not a directory";
    return "";
}

std::string KeyFileCause(const std::string& key, bool existed) {
    std::error_code error;
    // A file that was there before the call but has since gone is treated as one to be created.
    if (existed && fs::exists(key, error)) {
        const std::uintmax_t size = fs::file_size(key, error);
        if (!error && size < kKeySize) {
            return "the key file " + Quoted(key) + " is too short: " + std::to_string(size) +
                   " bytes, a key file holds 16";
        }
        if (!CanRead(key)) return "the key file " + Quoted(key) + " is not readable by this user";
        return "cannot read the key file " + Quoted(key);
    }
    const std::string cause = CreationCause(DirectoryOf(key), kKeySize);
    if (!cause.empty()) return "cannot create the key file " + Quoted(key) + ": " + cause;
    return "cannot create the key file " + Quoted(key);
}

std::string FileJobCause(const std::string& in, const std::string& out, std::uintmax_t needed) {
    if (!CanRead(in)) return "the input " + Quoted(in) + " is not readable by this user";
    if (const std::string refusal = OutputWriteRefusal(out); !refusal.empty()) return refusal;
    // OutputWriteRefusal tests the directory with 0 bytes, and not at all for an existing output,
    // so the free space is first held against needed here.
    const std::string cause = CreationCause(DirectoryOf(out), needed);
    if (!cause.empty()) return "cannot write " + Quoted(out) + ": " + cause;
    return "";
}

}  // namespace fernix::cli
