// A day's log file opened and fed to the log reader: only a regular file,
// without waiting, through the platform's whole-file reading.
#pragma once

#include <cstdint>
#include <string>

#include "cli/log_report.hpp"
#include "platform/whole_file.hpp"

namespace fernix::cli {

class LogFile {
public:
    // Opens path. absent(): no entry there (nothing was logged); else
    // cause() non-empty when it cannot be read.
    explicit LogFile(const std::string& path);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    bool absent() const { return state_ == platform::ReadOpen::kAbsent; }
    const std::string& cause() const { return cause_; }

    // Feeds the bytes from offset `from` to the end to reader. False on a
    // read error, whose cause (and the bytes read before it) cause() says.
    bool FeedTo(logreport::Reader& reader, std::uint64_t from = 0);

private:
    std::string path_;
    platform::ReadOpen state_;
    platform::WholeFile file_ = platform::kNoWholeFile;
    std::string cause_;
};

}  // namespace fernix::cli
