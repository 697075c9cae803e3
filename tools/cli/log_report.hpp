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
//
// The log keeps texts unescaped, so a text with line feeds can write lines
// that look like the library's. Where that shows (a status or failure line
// that no open call can take), every call open at that line or ended within
// kStallSeconds before it is undetermined and counted as such, never OK.
//
// The reader streams: it holds only the calls still open, the rows waiting
// for them, and calls ended within the last kStallSeconds; its time and
// memory grow with the lines, not with how the calls interleave.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fernix::cli::logreport {

inline constexpr long kStallSeconds = 120;
// Unattributed lines kept with their text; the rest are only counted.
inline constexpr std::size_t kListedUnattributed = 20;

enum class RowState {
    kOk,
    kUnframed,      // Close OK, but the reply did not decrypt to 0x02 ... 0x03
    kFailed,
    kUnfinished,    // its last line is not in the file (cut off, or still running)
    kUndetermined,  // interleaved with other calls, or near a line the library did not write
};

struct Row {
    std::size_t line = 0;  // of its "RUVO IP" line, from 1
    std::string stamp;     // "YYYYMMDD hh:mm:ss" of that line
    std::string address;   // its text, as logged
    RowState state = RowState::kUnfinished;
    std::string last_tag;   // kOk, kUnframed, kFailed: the tag and text of its last line
    std::string last_text;
    std::int32_t code = 0;  // kOk, kUnframed, kFailed: what FernixSend returned
    std::string step;       // kUnfinished: the last step seen ("started", "opened", ...)
    // kUndetermined by interleaving: the calls it could not be told from,
    // itself included, when that showed: how many, and the first and last of
    // their "RUVO IP" lines.
    std::size_t interleaved_calls = 0;
    std::size_t interleaved_first = 0;
    std::size_t interleaved_last = 0;
    // kUndetermined by a line the library did not write in that place.
    std::size_t suspect_line = 0;
};

enum class Reason : std::uint8_t {
    kNoOpenCall,     // a status or data line no open call is at the step for
    kUnknownText,    // a library tag with a text the library never writes under it
    kSeveralCalls,   // any of several open calls could have written it
    kCut,            // the last line, cut short
};
inline constexpr std::size_t kReasons = 4;

struct Unattributed {
    std::size_t line = 0;
    std::string text;  // the line as logged (at most a library line's length)
    Reason reason = Reason::kNoOpenCall;
};

// What a reason means, for the text report.
std::string_view ReasonText(Reason reason);

enum class OutcomeKind : std::uint8_t { kOk, kUnframed, kFailed };

// How many calls ended one way: "OK", "OK, reply not framed", or a failing
// line and its code.
struct Outcome {
    OutcomeKind kind = OutcomeKind::kOk;
    std::string tag;  // empty for OK
    std::string text;
    std::int32_t code = 0;
    std::size_t count = 0;
};

struct Summary {
    std::vector<Row> rows;  // Summarise's only; Reader hands rows to its sink
    std::vector<Unattributed> unattributed;  // the first kListedUnattributed
    std::array<std::size_t, kReasons> unattributed_by_reason{};
    std::vector<Outcome> outcomes;  // in the order each first ended
    std::size_t exchanges = 0;      // rows, one per "RUVO IP" line
    std::size_t unfinished = 0;
    std::size_t undetermined = 0;        // calls near a suspect line: no outcome counted for them
    std::size_t interleaved_rows = 0;    // rows undetermined by interleaving (counted by outcome)
    std::size_t library_lines = 0;
    std::size_t other_lines = 0;  // not in the log's format, or of a tag the library does not write
    std::size_t empty_lines = 0;
    std::uint64_t bytes = 0;
    bool cut_last_line = false;  // the file does not end in a line feed

    std::size_t UnattributedCount() const;
    // Failed or unframed calls, or calls made undetermined by a suspect line.
    bool AnyFailed() const;
};

// Reads a log fed in pieces of any size. Rows go to the sink in the order of
// their "RUVO IP" lines, each once its call is settled (ended or stalled,
// and kStallSeconds of the log's time later); a row waits for the calls
// before it, unless kHeldRows rows wait, when the oldest open call is taken
// as stalled.
class Reader {
public:
    static constexpr std::size_t kHeldRows = 4096;
    using Sink = std::function<void(const Row&)>;

    explicit Reader(Sink sink);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    void Feed(const char* data, std::size_t size);
    std::uint64_t BytesFed() const;
    // After the last piece: settles every call and returns the totals.
    Summary Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Reads a log from in to its end, rows collected in the summary. Never
// fails: what it cannot read as the library's is counted or listed as such.
Summary Summarise(std::istream& in);

}  // namespace fernix::cli::logreport
