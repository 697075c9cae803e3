#include "cli/file_causes.hpp"

#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "keyfile/keyfile_internal.hpp"

namespace fernix::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kKeySize = keyfile::kUserKeySize;

// The directory a file is created in: "." for a bare name.
fs::path DirectoryOf(const std::string& file) {
    const fs::path parent = fs::path(file).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

std::string Quoted(const fs::path& path) {
    std::string text(1, '\'');  // appended, not "'" + ...: g++ 12 warns falsely on that
    text += path.string();
    text += '\'';
    return text;
}

// Whether this user can create a file in dir: tried with a file of a random
// name that is removed at once. Rights bits alone do not tell (root, ACLs,
// read-only mounts).
bool CanCreateIn(const fs::path& dir) {
    std::random_device random;
    std::error_code error;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const fs::path probe = dir / (".fernix-probe-" + std::to_string(random()) + std::to_string(random()));
        if (fs::exists(probe, error)) continue;
        bool created = false;
        {
            std::ofstream file(probe, std::ios::binary);
            created = file.is_open();
        }
        if (created) fs::remove(probe, error);
        return created;
    }
    return false;
}

bool CanRead(const std::string& file) {
    const std::ifstream in(file, std::ios::binary);
    return in.is_open();
}

// Why nothing can be created in dir, or "".
std::string CreationCause(const fs::path& dir, std::uintmax_t needed) {
    std::error_code error;
    if (!fs::exists(dir, error)) return "the directory " + Quoted(dir) + " does not exist";
    if (!fs::is_directory(dir, error)) return Quoted(dir) + " is not a directory";
    if (!CanCreateIn(dir)) return "this user cannot create files in " + Quoted(dir);
    const fs::space_info space = fs::space(dir, error);
    if (!error && space.available < needed) {
        return "the disk holding " + Quoted(dir) + " is full (" + std::to_string(needed) + " bytes needed, " +
               std::to_string(space.available) + " free)";
    }
    return "";
}

}  // namespace

std::string InputRefusal(const std::string& in) {
    std::error_code error;
    const fs::file_status status = fs::status(in, error);
    if (!fs::exists(status)) return "no input file '" + in + "'";
    if (fs::is_directory(status)) return "input '" + in + "' is a directory, not a file";
    if (!fs::is_regular_file(status)) return "input '" + in + "' is not a regular file";
    return "";
}

std::string OutputRefusal(const std::string& out) {
    std::error_code error;
    if (fs::is_directory(out, error)) return "output '" + out + "' is a directory";
    const fs::path dir = DirectoryOf(out);
    if (!fs::exists(dir, error)) return "the directory " + Quoted(dir) + " of output '" + out + "' does not exist";
    if (!fs::is_directory(dir, error)) return Quoted(dir) + " in output '" + out + "' is not a directory";
    return "";
}

std::string KeyFileCause(const std::string& key, bool existed) {
    std::error_code error;
    if (existed && fs::exists(key, error)) {
        const std::uintmax_t size = fs::file_size(key, error);
        if (!error && size < kKeySize) {
            return "the key file '" + key + "' is too short: " + std::to_string(size) +
                   " bytes, a key file holds 16";
        }
        if (!CanRead(key)) return "the key file '" + key + "' is not readable by this user";
        return "cannot read the key file '" + key + "'";
    }
    const std::string cause = CreationCause(DirectoryOf(key), kKeySize);
    if (!cause.empty()) return "cannot create the key file '" + key + "': " + cause;
    return "cannot create the key file '" + key + "'";
}

std::string FileJobCause(const std::string& in, const std::string& out, std::uintmax_t needed) {
    if (!CanRead(in)) return "the input '" + in + "' is not readable by this user";
    const std::string cause = CreationCause(DirectoryOf(out), needed);
    if (!cause.empty()) return "cannot write '" + out + "': " + cause;
    return "";
}

}  // namespace fernix::cli
