/*
 * Probes the system by trying the operation in a scratch directory; each result is kept in a
 * function-local static, so the trial runs once per process.
 */
#include <filesystem>
#include <string>
#include <system_error>

#include "support/file_rights.hpp"
#include "support/temp_dir.hpp"

namespace fernix::test {

const char* RightsUnreadable() {
    static const bool readable = [] {
        TempDir dir;
        dir.Write("probe", "x");
        return SetModeBits(dir.File("probe"), 0640) && ModeBits(dir.File("probe")) == 0640;
    }();
    return readable ? nullptr : "this system does not report a file's rights as they were set (Wine keeps no DACL)";
}

const char* SymlinksUnavailable() {
    static const bool available = [] {
        TempDir dir;
        std::error_code error;
        // The target is never created: only making the link is tested, not following it.
        std::filesystem::create_symlink(dir.File("target"), dir.File("link"), error);
        return !error;
    }();
    return available ? nullptr : "this system cannot make symbolic links";
}

}  // namespace fernix::test
