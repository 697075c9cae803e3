// What every platform's OutputFile keeps and does alike; included by the
// platform files that implement output_file.hpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "platform/files.hpp"
#include "platform/output_file.hpp"
#include "platform/temp_name.hpp"

namespace fernix::platform {

// Set by ForceOutputsInPlace.
inline std::atomic<bool> g_outputs_in_place{false};

inline bool ForcedInPlace(OutputKind kind) {
    return kind == OutputKind::kFile && g_outputs_in_place.load(std::memory_order_relaxed);
}

// The start of OutputFile::Open: false for no path, or an output opened
// already.
inline bool StartOpen(OutputFile::State& s, const char* path, OutputKind kind) {
    s.kind = kind;
    return path != nullptr && *path != '\0' && s.stream == nullptr;
}

// The start of OutputFile::Commit: the stream to finish, which the state
// gives up; null when there is nothing to commit.
inline std::FILE* TakeStreamToCommit(OutputFile::State& s) {
    if (s.finished || s.stream == nullptr) return nullptr;
    s.finished = true;
    std::FILE* stream = s.stream;
    s.stream = nullptr;
    return stream;
}

// Removes what was written in place, only while the name still holds the
// plain file this call wrote: a device such as /dev/full, or a file put
// there meanwhile, stays. A key file that existed before stays too.
inline void RemoveWritten(const OutputFile::State& s) {
    if (s.kind == OutputKind::kKeyFile && !s.created_in_place) return;
    FileId now;
    if (s.written.regular && IdentifyPath(s.target, &now) && now.SameFile(s.written)) RemoveFile(s.target);
}

// OutputFile::Discard: the temporary file goes; an in-place output as above.
inline void DiscardOutput(OutputFile::State& s) {
    if (s.finished) return;
    s.finished = true;
    if (s.stream != nullptr) std::fclose(s.stream);
    s.stream = nullptr;
    if (!s.in_place) {
        if (s.temp[0] != '\0') RemoveFile(s.temp);
        return;
    }
    RemoveWritten(s);
}

}  // namespace fernix::platform
