/*
 * Opens one day's log and passes its bytes to a log reader piece by piece. The constructor settles
 * whether the file is opened, absent or unreadable and words the cause; FeedTo acts on that state,
 * and the destructor closes only what was opened.
 */
#include "cli/log_file_read.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fernix::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadPiece = 1 << 16;

std::string NotReadable(const std::string& path, const platform::OpenFailure& failure) {
    if (!failure.not_regular) return std::system_category().message(failure.system_error);
    std::error_code error;
    // Looks the path up again only to name its kind, so if the entry has changed or gone since,
    // the general phrase below is used.
    switch (fs::status(path, error).type()) {
        case fs::file_type::directory: return "it is a directory, not a file";
        case fs::file_type::fifo: return "it is a FIFO (named pipe), not a file";
        case fs::file_type::character: return "it is a character device, not a file";
        case fs::file_type::block: return "it is a block device, not a file";
        case fs::file_type::socket: return "it is a socket, not a file";
        default: break;
    }
    return "it is not a regular file";
}

}  // namespace

LogFile::LogFile(const std::string& path) : path_(path) {
    platform::OpenFailure failure;
    state_ = platform::OpenForReadingWhole(path.c_str(), &file_, &failure);
    if (state_ == platform::ReadOpen::kUnreadable) cause_ = NotReadable(path, failure);
}

LogFile::~LogFile() {
    if (state_ == platform::ReadOpen::kOpened) platform::CloseWholeFile(file_);
}

bool LogFile::FeedTo(logreport::Reader& reader, std::uint64_t from) {
    // An absent log counts as success with nothing fed.
    if (state_ != platform::ReadOpen::kOpened) return state_ == platform::ReadOpen::kAbsent;
    // One buffer shared by all LogFile objects, so two threads must not be in FeedTo together.
    static char piece[kReadPiece];
    std::uint64_t offset = 0;
    for (;;) {
        int system_error = 0;
        const std::ptrdiff_t got = platform::ReadSome(file_, piece, sizeof piece, &system_error);
        if (got == 0) return true;
        if (got < 0) {
            cause_ = std::system_category().message(system_error) + " after " + std::to_string(offset) + " bytes";
            return false;
        }
        const auto count = static_cast<std::uint64_t>(got);
        if (offset + count > from) {
            // Drops the part of the piece before from: with from 100 and a first piece of 250
            // bytes, 150 are fed.
            const std::uint64_t skip = from > offset ? from - offset : 0;
            reader.Feed(piece + skip, static_cast<std::size_t>(count - skip));
        }
        offset += count;
    }
}

}  // namespace fernix::cli
