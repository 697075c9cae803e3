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

using Strategy = OutputFile::State::Strategy;
using Temp = OutputFile::State::Temp;

// Everything in which the kinds of output differ (see OutputKind).
struct KindPolicy {
    unsigned new_mode;            // rights asked for a new file (POSIX)
    bool new_mode_exact;          // ... and given whatever the mask (else the mask narrows them)
    unsigned kept_mode_bits;      // of a replaced file's mode (POSIX)
    bool dangling_link_followed;  // a dangling symbolic link's target is created (else refused)
    bool non_regular_written;     // a device or FIFO is written in place (else refused)
    bool empties_in_place;        // in place: emptied at Open as "wb" empties (else overwritten
                                  // from offset 0, truncated and synced at Commit)
    bool created_exclusively;     // where no temporary file may be made, an absent output is
                                  // created exclusively, owner-only (else opened as "wb" opens)
    bool forced_in_place;         // ForceOutputsInPlace applies
    bool wiped_when_dropped;      // a temporary file's bytes are overwritten before it is emptied
    bool name_synced;             // the directory is synced once the output has its name
};

inline constexpr KindPolicy kOutputPolicy{
    .new_mode = 0666,  // what fopen's "wb" asks for
    .new_mode_exact = false,
    .kept_mode_bits = 07777,
    .dangling_link_followed = true,
    .non_regular_written = true,
    .empties_in_place = true,
    .created_exclusively = false,
    .forced_in_place = true,
    .wiped_when_dropped = false,
    .name_synced = false,
};

inline constexpr KindPolicy kKeyFilePolicy{
    .new_mode = 0600,
    .new_mode_exact = true,
    .kept_mode_bits = 0777,  // no set-user-ID, set-group-ID or sticky on a key file
    .dangling_link_followed = false,  // as the reader refuses it
    .non_regular_written = false,
    .empties_in_place = false,
    .created_exclusively = true,
    .forced_in_place = false,
    .wiped_when_dropped = true,
    .name_synced = true,
};

inline const KindPolicy& PolicyOf(OutputKind kind) {
    return kind == OutputKind::kKeyFile ? kKeyFilePolicy : kOutputPolicy;
}

// Set by ForceOutputsInPlace.
inline std::atomic<bool> g_outputs_in_place{false};

inline bool ForcedInPlace(OutputKind kind) {
    return PolicyOf(kind).forced_in_place && g_outputs_in_place.load(std::memory_order_relaxed);
}

// The start of OutputFile::Open: false for no path, or an output opened
// already.
inline bool StartOpen(OutputFile::State& s, const char* path, OutputKind kind) {
    s.kind = kind;
    return path != nullptr && *path != '\0' && s.stream == nullptr;
}

// Starts writing in place; `removable` says whether a failure may remove
// what was written.
inline void ChooseInPlace(OutputFile::State& s, bool created) {
    s.strategy = Strategy::kInPlace;
    s.removable = created || PolicyOf(s.kind).empties_in_place;
}

// Removes what was written in place, only while the name still holds the
// plain file this call wrote: a device such as /dev/full, or a file put
// there meanwhile, stays. A key file that existed before stays too.
inline void RemoveWritten(const OutputFile::State& s) {
    if (!s.removable) return;
    FileId now;
    if (s.written.regular && IdentifyPath(s.target, &now) && now.SameFile(s.written)) RemoveFile(s.target);
}

// The platform's steps for the strategy chosen at Open, each given the
// state and the stream, which it closes.
using FinishStep = bool (*)(OutputFile::State&, std::FILE*);

// OutputFile::Commit: the strategy chosen at Open finishes the output, once.
inline bool CommitOutput(OutputFile::State& s, FinishStep replace, FinishStep in_place) {
    const Strategy strategy = s.strategy;
    std::FILE* stream = s.stream;
    if (strategy == Strategy::kDone || stream == nullptr) return false;
    s.strategy = Strategy::kDone;
    s.stream = nullptr;
    switch (strategy) {
        case Strategy::kReplace: return replace(s, stream);
        case Strategy::kInPlace: return in_place(s, stream);
        case Strategy::kNone:
        case Strategy::kDone: break;
    }
    return false;
}

// OutputFile::Discard: the stream is closed, then a replacement's temporary
// file goes (`drop_temp`) and what was written in place as RemoveWritten
// says. Nothing happens after Commit or a Discard.
inline void DiscardOutput(OutputFile::State& s, void (*drop_temp)(OutputFile::State&)) {
    const Strategy strategy = s.strategy;
    if (strategy == Strategy::kDone) return;
    s.strategy = Strategy::kDone;
    if (s.stream != nullptr) std::fclose(s.stream);
    s.stream = nullptr;
    if (strategy == Strategy::kReplace) drop_temp(s);
    if (strategy == Strategy::kInPlace) RemoveWritten(s);
}

}  // namespace fernix::platform
