// The one rule on where a file operation may write its output, for the
// library and for the tool that refuses such a call before it starts.
#pragma once

#include "platform/files.hpp"

namespace fernix::keyfile {

enum class OutputConflict {
    kNone,
    kIsInput,    // the output path names the input (through a link or another name)
    kIsKeyFile,  // the output path names the key file, or the name it is to be created under
};

// Writing the output replaces or empties it, so it must be neither the
// input, identified by input, nor the key file the output depends on.
OutputConflict FindOutputConflict(const platform::FileId& input, const char* out_path, const char* key_path);

}  // namespace fernix::keyfile
