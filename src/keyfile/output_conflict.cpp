/*
 * Checks the output against the input by file identity, then against the key path by name; an
 * unidentifiable output skips the first check.
 */
#include "keyfile/output_conflict.hpp"

namespace fernix::keyfile {

OutputConflict FindOutputConflict(const platform::FileId& input, const char* out_path, const char* key_path) {
    platform::FileId output;
    if (platform::IdentifyPath(out_path, &output) && output.SameFile(input)) return OutputConflict::kIsInput;
    if (platform::NameSameFile(out_path, key_path)) return OutputConflict::kIsKeyFile;
    return OutputConflict::kNone;
}

}  // namespace fernix::keyfile
