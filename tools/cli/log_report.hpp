// A day's log read back as exchanges: one row per FernixSend call, from its
// "RUVO IP" line to its last line, and the code that call returned.
//
// Lines carry no thread or process id, so the lines of concurrent calls
// interleave. A line is given to one call only when no other call open at
// that point could have written it; otherwise the calls that could have are
// judged together: how many of them ended in each way is still exact, which
// of them ended how is not, and their rows say so. A call's lines come at
// most kStallSeconds apart (each of its steps has a 15-second deadline), so
// a call that wrote nothing for longer is taken as cut off, not as one that
// may still write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace fernix::cli::logreport {

inline constexpr long kStallSeconds = 120;

enum class RowState {
    kOk,
    kFailed,
    kUnfinished,    // its last line is not in the file (cut off, or still running)
    kUndetermined,  // its lines interleave with another call's in a way that allows more than one reading
};

struct Row {
    std::size_t line = 0;  // of its "RUVO IP" line, from 1
    std::string stamp;     // "YYYYMMDD hh:mm:ss" of that line
    std::string address;   // its text, as logged
    RowState state = RowState::kUnfinished;
    std::string last_tag;   // kOk, kFailed: the tag and text of its last line
    std::string last_text;
    std::int32_t code = 0;  // kOk, kFailed: what FernixSend returned
    std::string step;       // kUnfinished: the last step seen ("started", "opened", ...)
    std::vector<std::size_t> confused_with;  // kUndetermined: the other calls' lines
};

struct Unattributed {
    std::size_t line = 0;
    std::string text;    // the whole line, as logged
    std::string reason;  // why it is no single call's
};

// How many calls ended one way: "OK", or a failing line and its code.
struct Outcome {
    std::string tag;  // empty for OK
    std::string text;
    std::int32_t code = 0;
    std::size_t count = 0;
};

struct Summary {
    std::vector<Row> rows;
    std::vector<Unattributed> unattributed;
    std::vector<Outcome> outcomes;  // in the order each first ended
    std::size_t unfinished = 0;
    std::size_t undetermined_rows = 0;
    std::size_t other_lines = 0;  // not in the log's format, or of a tag the library does not write
    std::size_t empty_lines = 0;
    bool cut_last_line = false;  // the file does not end in a line feed

    bool AnyFailed() const;
};

// Reads a log from in to its end. Never fails: what it cannot read as the
// library's is counted or listed as such.
Summary Summarise(std::istream& in);

}  // namespace fernix::cli::logreport
