/*
 * Looks at the directory and the file that today's log lines would go to, and adds exactly one
 * step to the report. The tests run from the directory to the file, and the first one that settles
 * the matter returns. The worst verdict is a warning, so the report does not count as failed
 * through this step.
 */
#include "cli/check_log.hpp"

#include <filesystem>
#include <system_error>

#include "cli/common.hpp"

namespace fernix::cli::check {

namespace {

namespace fs = std::filesystem;

constexpr const char* kStep = "log";
constexpr const char* kLost = ": exchanges work, but leave no line in the log";

}  // namespace

void CheckLog(Report& report) {
    std::error_code error;
    const std::string file = TodaysLogFile();
    const fs::path dir = fs::path(file).parent_path();
    // The entry itself is examined, not what a link points to, so a dangling link counts as
    // present and is then reported below as not being a directory.
    const fs::file_status status = fs::symlink_status(dir, error);
    if (!fs::exists(status)) {
        if (CanCreateIn(".")) {
            report.Add({kStep, Verdict::kOk, Quoted(dir.string()) + " is made by the first exchange", {}});
        } else {
            report.Add({kStep, Verdict::kWarn, "there is no " + Quoted(dir.string()) +
                                                   " and this user cannot create it here" + kLost, {}});
        }
        return;
    }
    if (!fs::is_directory(dir, error)) {
        report.Add({kStep, Verdict::kWarn, Quoted(dir.string()) + " is not a directory" + kLost, {}});
        return;
    }
    if (!CanCreateIn(dir)) {
        report.Add({kStep, Verdict::kWarn, "this user cannot write in " + Quoted(dir.string()) + kLost, {}});
        return;
    }
    // The file need not exist yet: a missing one is no link and passes.
    if (fs::is_symlink(fs::symlink_status(file, error))) {
        const fs::path target = fs::read_symlink(file, error);
        report.Add({kStep, Verdict::kWarn,
                    "the day's log " + Quoted(file) + " is a symbolic link (to " + Quoted(target.string()) +
                        "): the lines go wherever it points",
                    {}});
        return;
    }
    report.Add({kStep, Verdict::kOk, "the day's lines go to " + Quoted(file), {}});
}

}  // namespace fernix::cli::check
