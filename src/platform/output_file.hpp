// Writing a file that replaces whatever the path named only when the writer
// commits. The bytes go to a temporary file in the final file's directory,
// which is flushed, synced and given its name only when it is complete:
// where the file system has them (Linux, O_TMPFILE) the temporary file has
// no name until then, so a kill leaves nothing behind; it is linked straight
// to the final name when that was absent, else to a temporary name (see
// temp_name.hpp) that is renamed over the final file, and a kill between the
// two leaves one complete new file under that name. Elsewhere the temporary
// file is named from the start. Until the commit, and after any failure, the
// path names the old file or nothing. Where a rename cannot stand in for
// writing the file itself, the file is written in place instead:
// - it is not a regular file (a device such as /dev/null, a FIFO);
// - it has more than one hard link;
// - its owner, group, ACL or extended attributes cannot be given to the
//   temporary file (a non-root process writing another user's file);
// - no temporary file may be created beside it (EACCES, EPERM,
//   ENAMETOOLONG) although the file itself may be written;
// - the directory refuses the rename (EPERM, EACCES: a sticky or an
//   append-only directory), in which case the finished temporary file is
//   copied into it and then emptied before its name is removed, so that a
//   directory refusing the removal too keeps an empty file, not a copy;
// - (Windows) another process holds it open so that it cannot be replaced.
// Writing in place from the start does not keep the old file: a kill leaves
// the output partly written, a failure leaves the bytes written so far under
// the file's other hard links, a device or FIFO keeps what it was given, and
// a key file keeps what was overwritten of it (see OutputKind).
// A full disk or quota never falls back: the write fails, the old file stays.
// A symbolic link at the path is followed to its target, which is replaced;
// the link stays.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/files.hpp"
#include "platform/temp_name.hpp"

namespace fernix::platform {

enum class OutputKind {
    // An encryption's output. A new file gets the rights "wb" gives (0666
    // less the mask); a replaced one keeps all of its mode, its owner and
    // group, ACL and extended attributes. In place: emptied and rewritten,
    // as "wb" does; Discard removes what was written when the path still
    // names it and it is a regular file.
    kFile,
    // A user key file. A new one is owner-only; a replaced one keeps its
    // owner, group, ACL, attributes and 0777 bits, while set-user-ID,
    // set-group-ID and sticky are dropped. A dangling link and anything but
    // a regular file are refused. In place: overwritten from offset 0
    // without emptying it first, truncated to what was written at Commit;
    // a failure or a kill leaves what was overwritten by then.
    kKeyFile,
};

class OutputFile {
public:
    OutputFile();
    ~OutputFile();  // discards unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the output for `path`. False when it is refused or cannot be
    // opened; the path then names what it named before.
    bool Open(const char* path, OutputKind kind);

    // Binary stream for the bytes; null before a successful Open.
    std::FILE* stream() const;

    // Flushes and closes the stream and puts the bytes in place (syncing
    // them to the disk when a rename is involved). False on any failure:
    // a replaced output then still names the old file or nothing.
    bool Commit();

    // Drops the output: the temporary file is removed (see OutputKind for
    // in-place files). Nothing happens after Commit.
    void Discard();

    // Held in the object, not on the heap. The one allocation of the file
    // operations' own (POSIX): replacing an existing output reads the
    // extended attribute names of it and of the temporary file, and each
    // value (an ACL among them), into buffers of the sizes the file system
    // reports, freed before Open returns.
    struct State {
        OutputKind kind = OutputKind::kFile;
        // How the bytes reach the output, chosen once by Open.
        enum class Strategy {
            kNone,     // nothing opened yet
            kReplace,  // a temporary file that takes the output's place at Commit
            kInPlace,  // the output itself
            kDone,     // committed or discarded
        } strategy = Strategy::kNone;
        std::FILE* stream = nullptr;
        // kInPlace:
        FileId written;          // the file written
        bool removable = false;  // a failure removes it: this call emptied or created it
        // kReplace:
        enum class Temp {
            kNone,     // no temporary file (yet, or any more)
            kUnnamed,  // open, without a name (O_TMPFILE)
            kNamed,    // open or closed, with the name in `temp`
        } temp_kind = Temp::kNone;
        bool absent = false;            // the target did not exist at Open
        int temp_fd = -1;               // POSIX: the temporary file, open until it has its name
        std::int64_t queued = 0;        // bytes of the temporary file handed to write-back
        std::int64_t size = 0;          // bytes written to the temporary file
        char target[kMaxFilePath] = {};                   // the output, its links followed
        char temp[kMaxFilePath + kTempExtraLength] = {};  // the temporary file's name (Temp::kNamed)
    };

private:
    State state_;
};

// For the benchmark's comparison with writing in place: while set, every
// kFile output is written in place. Internal; not part of the interface.
void ForceOutputsInPlace(bool in_place);

}  // namespace fernix::platform
