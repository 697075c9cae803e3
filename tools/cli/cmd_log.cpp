// fernix log [DATE] [--dir DIR] [--json | --prometheus]: a day's exchanges,
// one row each, read as a stream.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "cli/common.hpp"
#include "cli/log_file_read.hpp"
#include "cli/log_report.hpp"
#include "log/log_clock.hpp"
#include "log/log_file_name.hpp"

namespace fernix::cli {

namespace {

namespace fs = std::filesystem;
using logreport::OutcomeKind;
using logreport::RowState;

constexpr std::size_t kNamedUnattributed = 5;  // unattributed lines the text form shows

// The rule of the Gregorian calendar: 2024 and 2000 are leap years, 1900 is not.
bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, as it indexes the table without a test; ParseDate makes sure of that
// first.
int DaysInMonth(int year, int month) {
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

// YYYYMMDD or YYYY-MM-DD as a date of the calendar, or false.
bool ParseDate(const std::string& text, std::tm* date) {
    std::string digits;
    // Only the two lengths are let through, so the substr calls below stay within the text.
    // Whether the rest are digits is left to ParseInteger.
    if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        digits = text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2);
    } else if (text.size() == 8) {
        digits = text;
    } else {
        return false;
    }
    const auto year = ParseInteger(std::string_view(digits).substr(0, 4), 0, 9999);
    const auto month = ParseInteger(std::string_view(digits).substr(4, 2), 1, 12);
    // Must come before the day: its upper limit is looked up by year and month, and both have to
    // be valid for that. For 2023-02-29 the limit is 28 and the date is refused.
    if (!year || !month) return false;
    const auto day = ParseInteger(std::string_view(digits).substr(6, 2), 1,
                                  DaysInMonth(static_cast<int>(*year), static_cast<int>(*month)));
    if (!day) return false;
    *date = std::tm{};
    // A tm counts years from 1900 and months from 0, so 2024-02-05 is stored as 124, 1 and 5. The
    // caller's date is written only here, after every test, and stays as it was when false is
    // returned.
    date->tm_year = static_cast<int>(*year) - 1900;
    date->tm_mon = static_cast<int>(*month) - 1;
    date->tm_mday = static_cast<int>(*day);
    return true;
}

// Shared by the rows and the totals, so a failure reads the same in both. Tag and text come from
// the log and may hold any byte, hence Printable.
std::string FailedText(const std::string& tag, const std::string& text, std::int32_t code) {
    return "FAILED " + std::to_string(code) + "  " + Printable(tag) + ": " + Printable(text);
}

// The failed kind leaves the switch and is put together below, so the function also returns a text
// for a value outside the enumeration.
std::string OutcomeText(const logreport::Outcome& outcome) {
    switch (outcome.kind) {
        case OutcomeKind::kOk: return "OK";
        case OutcomeKind::kUnframed: return "OK, reply not framed";
        case OutcomeKind::kFailed: break;
    }
    return FailedText(outcome.tag, outcome.text, outcome.code);
}

// Gives the outcome column of one row. Only a failed row shows the tag and text it ended with; an
// unfinished one names the step it had reached instead.
std::string RowOutcome(const logreport::Row& row) {
    switch (row.state) {
        case RowState::kOk: return "OK";
        case RowState::kUnframed: return "OK, reply not framed";
        case RowState::kFailed: return FailedText(row.last_tag, row.last_text, row.code);
        case RowState::kUnfinished: return "unfinished (last step: " + row.step + ")";
        case RowState::kUndetermined: break;
    }
    // An undetermined row has one of two causes. A nonzero suspect_line names the line that
    // spoiled it; 0 means there is none, and the row then comes from calls that ran into each
    // other, whose number and range of lines are given.
    if (row.suspect_line != 0) {
        return "undetermined (line " + std::to_string(row.suspect_line) +
               " is not where the library writes it: a logged text may hold forged lines)";
    }
    return "undetermined (one of " + std::to_string(row.interleaved_calls) + " interleaved calls from lines " +
           std::to_string(row.interleaved_first) + " to " + std::to_string(row.interleaved_last) + ")";
}

// The words of the JSON form's "outcome" member in each exchange; programs compare them, so a
// change here is a change of the output format.
const char* StateName(RowState state) {
    switch (state) {
        case RowState::kOk: return "ok";
        case RowState::kUnframed: return "unframed";
        case RowState::kFailed: return "failed";
        case RowState::kUnfinished: return "unfinished";
        case RowState::kUndetermined: break;
    }
    return "undetermined";
}

// Uses the same words as StateName for the three kinds that a finished call can have, so rows and
// totals can be matched by them.
const char* KindName(OutcomeKind kind) {
    switch (kind) {
        case OutcomeKind::kOk: return "ok";
        case OutcomeKind::kUnframed: return "unframed";
        case OutcomeKind::kFailed: break;
    }
    return "failed";
}

// Serves as a value beside each unattributed line and as a key in "unattributed_by_reason", so
// each reason needs a name of its own.
const char* ReasonName(logreport::Reason reason) {
    switch (reason) {
        case logreport::Reason::kNoOpenCall: return "no_open_call";
        case logreport::Reason::kUnknownText: return "unknown_text";
        case logreport::Reason::kSeveralCalls: return "several_calls";
        case logreport::Reason::kCut: break;
    }
    return "cut";
}

// Prints one row as soon as the reader delivers it. The header waits for the first row, so a day
// without calls shows none; the flag lives with the caller because the function is entered anew
// for each row.
void PrintTextRow(const logreport::Row& row, bool& header_shown) {
    if (!header_shown) std::cout << "line   time      address           outcome\n";
    header_shown = true;
    std::string line = std::to_string(row.line);
    // Padded but never cut: a line number of eight digits pushes the row to the right rather than
    // lose a digit.
    if (line.size() < 7) line.resize(7, ' ');
    std::string address = Printable(row.address);
    if (address.size() < 17) address.resize(17, ' ');
    // Drops the first nine characters of the stamp, which leaves the part for the "time" column.
    // substr throws when the stamp is shorter than that, so the reader must deliver full stamps.
    std::cout << line << row.stamp.substr(9) << "  " << address << ' ' << RowOutcome(row) << '\n';
}

// Prints the end of the text form, after the last row. Parts with nothing to tell are left out,
// except the number of exchanges and the outcomes heading.
void PrintTextTotals(const logreport::Summary& summary) {
    std::cout << "exchanges: " << summary.exchanges << '\n';
    if (const std::size_t unattributed = summary.UnattributedCount(); unattributed > 0) {
        std::cout << "lines no single exchange can be given (" << unattributed << "):\n";
        // Goes through the reasons by number, so the enumerators must run from 0 to kReasons - 1
        // without a gap.
        for (std::size_t r = 0; r < logreport::kReasons; ++r) {
            const auto reason = static_cast<logreport::Reason>(r);
            // The count comes from the summary's own table and not from the lines shown below, so
            // it stays complete when the examples are cut off.
            const std::size_t count = summary.unattributed_by_reason[r];
            if (count == 0) continue;
            std::cout << "  " << count << "  " << logreport::ReasonText(reason) << '\n';
            std::size_t shown = 0;
            for (const logreport::Unattributed& line : summary.unattributed) {
                if (line.reason != reason) continue;
                // The limit holds for each reason by itself: the first five lines of it are
                // printed, and the sixth ends the loop.
                if (shown++ == kNamedUnattributed) break;
                std::cout << "       line " << line.line << ": " << Printable(line.text) << '\n';
            }
        }
    }
    if (summary.other_lines > 0) {
        // Chooses between "1 line" and "2 lines".
        std::cout << summary.other_lines << " line" << (summary.other_lines == 1 ? "" : "s")
                  << " not written by the library's exchanges (other writers, or the rest of a text that held a "
                     "line feed)\n";
    }
    if (summary.cut_last_line) std::cout << "the last line is cut short (no line feed): a line still being written, or a full disk\n";
    std::cout << "outcomes:\n";
    for (const logreport::Outcome& outcome : summary.outcomes) {
        // An outcome can be in the list with a count of 0; it did not occur that day and gets no
        // line.
        if (outcome.count > 0) std::cout << "  " << outcome.count << "  " << OutcomeText(outcome) << '\n';
    }
    if (summary.undetermined > 0) {
        std::cout << "  " << summary.undetermined << "  undetermined (near a line the library did not write there)\n";
    }
    if (summary.unfinished > 0) std::cout << "  " << summary.unfinished << "  unfinished\n";
    if (summary.outcomes.empty() && summary.unfinished == 0 && summary.undetermined == 0) std::cout << "  none\n";
}

std::string Count(std::size_t value) { return std::to_string(value); }

// Writes one element of "exchanges". Each row has the same members whatever its state, with null
// where a value does not apply, so a consumer need not test whether a member exists.
void PrintJsonRow(const logreport::Row& row, bool first) {
    // Only a call that ended has a code and a last line; for the other two states these become
    // null, which keeps an unknown code apart from 0.
    const bool ended = row.state == RowState::kOk || row.state == RowState::kUnframed || row.state == RowState::kFailed;
    // The same split as in RowOutcome: an undetermined row fills either "interleaved" or
    // "suspect_line", and the other is null.
    const bool interleaved = row.state == RowState::kUndetermined && row.suspect_line == 0;
    // The comma goes before a row and not after it, because rows are printed as they arrive and
    // none is known to be the last.
    std::cout << (first ? "" : ",") << "\n    {\"line\": " << row.line << ", \"time\": " << JsonText(row.stamp) << ", "
              << JsonBytes("address", row.address) << ", \"outcome\": \"" << StateName(row.state) << '"'
              << ", \"code\": " << (ended ? std::to_string(row.code) : "null") << ", "
              << (ended ? JsonBytes("last_tag", row.last_tag) : "\"last_tag\": null, \"last_tag_hex\": null") << ", "
              << (ended ? JsonBytes("last_text", row.last_text) : "\"last_text\": null, \"last_text_hex\": null")
              << ", \"step\": " << (row.state == RowState::kUnfinished ? JsonText(row.step) : "null")
              << ", \"interleaved\": "
              << (interleaved ? "{\"calls\": " + Count(row.interleaved_calls) + ", \"first_line\": " +
                                    Count(row.interleaved_first) + ", \"last_line\": " + Count(row.interleaved_last) + "}"
                              : "null")
              << ", \"suspect_line\": " << (row.suspect_line != 0 ? Count(row.suspect_line) : "null") << '}';
}

// Closes the "exchanges" array that RunLog has opened and adds the rest of the object. It has to
// run after a read error too, or the JSON already printed would stay open; error and status then
// tell that the rows are not the whole day.
void PrintJsonTotals(const logreport::Summary& summary, const std::string& error, int status) {
    std::ostream& out = std::cout;
    out << "\n  ],\n  \"unattributed\": [";
    for (std::size_t i = 0; i < summary.unattributed.size(); ++i) {
        const logreport::Unattributed& line = summary.unattributed[i];
        out << (i > 0 ? "," : "") << "\n    {\"line\": " << line.line << ", " << JsonBytes("text", line.text)
            << ", \"reason\": \"" << ReasonName(line.reason) << "\"}";
    }
    out << "\n  ],\n  \"unattributed_by_reason\": {";
    for (std::size_t r = 0; r < logreport::kReasons; ++r) {
        out << (r > 0 ? ", " : "") << '"' << ReasonName(static_cast<logreport::Reason>(r))
            << "\": " << summary.unattributed_by_reason[r];
    }
    out << "},\n  \"outcomes\": [";
    // A flag and not the index decides on the comma, because outcomes with a count of 0 are
    // skipped: were the first of them skipped, the index would put a comma at the head of the
    // array.
    bool first = true;
    for (const logreport::Outcome& outcome : summary.outcomes) {
        if (outcome.count == 0) continue;
        const bool failed = outcome.kind == OutcomeKind::kFailed;
        out << (first ? "" : ",") << "\n    {\"outcome\": \"" << KindName(outcome.kind) << "\", \"code\": " << outcome.code
            << ", " << (failed ? JsonBytes("tag", outcome.tag) : "\"tag\": null, \"tag_hex\": null") << ", "
            << (failed ? JsonBytes("text", outcome.text) : "\"text\": null, \"text_hex\": null")
            << ", \"count\": " << outcome.count << '}';
        first = false;
    }
    out << "\n  ],\n  \"exchange_count\": " << summary.exchanges << ",\n  \"unfinished\": " << summary.unfinished
        << ",\n  \"undetermined\": " << summary.undetermined << ",\n  \"interleaved\": " << summary.interleaved_rows
        << ",\n  \"library_lines\": " << summary.library_lines << ",\n  \"other_lines\": " << summary.other_lines
        << ",\n  \"empty_lines\": " << summary.empty_lines << ",\n  \"bytes\": " << summary.bytes
        << ",\n  \"cut_last_line\": " << (summary.cut_last_line ? "true" : "false")
        << ",\n  \"error\": " << (error.empty() ? "null" : JsonText(error)) << ",\n  \"exit_status\": " << status
        << "\n}\n";
}

// The Prometheus text format, for node_exporter's textfile collector.
void PrintPrometheus(const logreport::Summary& summary, long long day_start) {
    std::ostream& out = std::cout;
    out << "# HELP fernix_exchanges FernixSend calls in the day's log, by outcome and returned code.\n"
           "# TYPE fernix_exchanges gauge\n";
    // Adds up the outcomes first, since several of them can end in the same sample.
    std::size_t ok = 0, unframed = 0;
    std::vector<std::pair<std::int32_t, std::size_t>> failed;  // by code, in the order first seen
    for (const logreport::Outcome& outcome : summary.outcomes) {
        if (outcome.kind == OutcomeKind::kOk) ok += outcome.count;
        if (outcome.kind == OutcomeKind::kUnframed) unframed += outcome.count;
        if (outcome.kind != OutcomeKind::kFailed || outcome.count == 0) continue;
        // Failures with different texts can share a code, and the metric's labels carry only the
        // code, so they are merged: two calls and three calls with code -1 become one sample of 5.
        // Two samples with the same labels would not be valid in this format.
        auto it = failed.begin();
        while (it != failed.end() && it->first != outcome.code) ++it;
        if (it == failed.end()) {
            failed.emplace_back(outcome.code, outcome.count);
        } else {
            it->second += outcome.count;
        }
    }
    out << "fernix_exchanges{outcome=\"ok\",code=\"0\"} " << ok << '\n';
    // Only codes that occurred that day have a sample, while the other outcomes are written even
    // when they are 0.
    for (const auto& [code, count] : failed) out << "fernix_exchanges{outcome=\"failed\",code=\"" << code << "\"} " << count << '\n';
    out << "fernix_exchanges{outcome=\"unframed\",code=\"0\"} " << unframed << '\n'
        << "fernix_exchanges{outcome=\"undetermined\",code=\"\"} " << summary.undetermined << '\n'
        << "fernix_exchanges{outcome=\"unfinished\",code=\"\"} " << summary.unfinished << '\n'
        << "# HELP fernix_log_lines Lines of the day's log: the library's, other writers' or text continuations, empty.\n"
           "# TYPE fernix_log_lines gauge\n"
        << "fernix_log_lines{kind=\"library\"} " << summary.library_lines << '\n'
        << "fernix_log_lines{kind=\"other\"} " << summary.other_lines << '\n'
        << "fernix_log_lines{kind=\"empty\"} " << summary.empty_lines << '\n'
        << "# HELP fernix_log_bytes Size of the day's log file as read.\n"
           "# TYPE fernix_log_bytes gauge\n"
        << "fernix_log_bytes " << summary.bytes << '\n'
        << "# HELP fernix_log_day_timestamp_seconds Local midnight that begins the log's day, as a Unix time.\n"
           "# TYPE fernix_log_day_timestamp_seconds gauge\n"
        << "fernix_log_day_timestamp_seconds " << day_start << '\n';
}

// Reports on the error stream, so that the standard output holds nothing but the chosen form.
// Returns the status to exit with.
int Unreadable(const std::string& file, const std::string& cause) {
    std::cerr << "fernix log: cannot read " << Quoted(file) << ": " << cause << '\n';
    return kExitUsage;
}

enum class Form { kText, kJson, kPrometheus };

// Finds the day's file, streams it through the reader and prints rows and totals in the chosen
// form. The arguments and the directory are judged before anything is printed, so these refusals
// leave the standard output empty.
int RunLog(const CommandLine& line) {
    if (const int refused = CheckPositionalCount(kLogCommand, line, 0, 1)) return refused;
    const bool json = line.Flag("--json");
    const bool prometheus = line.Flag("--prometheus");
    if (json && prometheus) return UsageError("log", "--json and --prometheus exclude each other");
    const Form form = json ? Form::kJson : prometheus ? Form::kPrometheus : Form::kText;
    // The day's file by the library's own clock and naming, so the tool reads
    // the file the library writes.
    std::tm day{};
    if (line.positional.empty()) {
        // Without a date there is no file name to build, so a failing clock ends the command here.
        if (!log::ReadLocalTime(&day)) return Fail("log", "the local date cannot be read");
    } else if (!ParseDate(line.positional[0], &day)) {
        return UsageError("log", "date must be YYYYMMDD or YYYY-MM-DD, a day of the calendar, not " +
                                     Quoted(line.positional[0]));
    }
    const log::LogFileName name = log::LogFileNameFor(day);
    // Wide enough for any three int values: 11 characters each at most make 33, and the ending
    // null 34.
    char date[40] = "";
    std::snprintf(date, sizeof date, "%04d%02d%02d", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
    // A fresh tm with only the date copied, because the one from ReadLocalTime may also carry the
    // time of day.
    std::tm midnight{};
    midnight.tm_year = day.tm_year;
    midnight.tm_mon = day.tm_mon;
    midnight.tm_mday = day.tm_mday;
    // Leaves it to mktime to find out whether summer time holds on that date. A fixed 0 would put
    // the midnight of a summer day one hour off.
    midnight.tm_isdst = -1;
    const long long day_start = static_cast<long long>(std::mktime(&midnight));

    const std::string* dir_option = line.Option("--dir");
    const std::string dir = dir_option != nullptr ? *dir_option : ".";
    std::error_code error;
    // With the error code the call does not throw; a path that is missing or cannot be examined
    // counts as no directory.
    if (!fs::is_directory(dir, error)) return UsageError("log", Quoted(dir) + " is not a directory");
    const fs::path log_dir = fs::path(dir) / log::kLogDirectory;
    const fs::file_status log_status = fs::status(log_dir, error);
    // A missing log directory passes here, since the next test explains it better. Other errors,
    // such as a parent directory without the right to search it, must not be reported as missing.
    if (error && error != std::errc::no_such_file_or_directory) {
        return Unreadable(log_dir.string(), error.message());
    }
    if (!fs::exists(log_status)) {
        return UsageError("log", "no log directory in " + Quoted(dir) +
                                     " (the library makes 'log' in the host's current directory; see --dir)");
    }
    // Something else may bear the directory's name, a plain file for example; opening a file
    // beneath it would give a less helpful message.
    if (!fs::is_directory(log_status)) {
        return UsageError("log", Quoted(log_dir.string()) +
                                     " is not a directory: the library can log there only once it is one");
    }
    // Without --dir the path starts at the log directory itself, so messages and the "file" member
    // show no leading "./".
    const std::string file = ((dir_option != nullptr ? log_dir : fs::path(log::kLogDirectory)) / name.data()).string();

    LogFile log_file(file);
    // An absent file has no cause and goes on; a cause means that the file is there but could not
    // be opened as needed.
    if (!log_file.cause().empty()) return Unreadable(file, log_file.cause());
    // Only the text form stops here. The other two go on, so that a program reading them gets the
    // full form for a day without a file as well.
    if (log_file.absent() && form == Form::kText) {
        // The library writes a day's file with its first line: no file, no exchange that day.
        std::cout << file << ": no such file: nothing was logged on " << date << '\n';
        return 0;
    }

    // Both live outside the callback because they have to last from one row to the next.
    bool header_shown = false, first_row = true;
    if (form == Form::kText) std::cout << file << ":\n";
    if (form == Form::kJson) {
        // Opened before the first row is known, as the rows are streamed into it; PrintJsonTotals
        // closes it.
        std::cout << "{\n  \"file\": " << JsonText(file) << ",\n  \"date\": " << JsonText(date)
                  << ",\n  \"exchanges\": [";
    }
    // The callback holds references to the locals above, which therefore have to outlast the
    // reader. The Prometheus form prints nothing per row and needs the summary alone.
    logreport::Reader reader([&](const logreport::Row& row) {
        if (form == Form::kText) PrintTextRow(row, header_shown);
        if (form == Form::kJson) PrintJsonRow(row, first_row);
        first_row = false;
    });
    // An empty read_error means the whole file was read; everything below tells the two cases
    // apart by it.
    const std::string read_error = log_file.FeedTo(reader) ? std::string() : log_file.cause();
    // Must follow the feeding and come before the totals. It runs after a read error as well, so
    // that the text and JSON forms still count what was read until then.
    const logreport::Summary summary = reader.Finish();
    // A read error outranks failed exchanges, because the counts of a file read in part cannot
    // answer for the day.
    const int status = !read_error.empty() ? kExitUsage : summary.AnyFailed() ? kExitFailure : 0;
    switch (form) {
        case Form::kText: PrintTextTotals(summary); break;
        case Form::kJson: PrintJsonTotals(summary, read_error, status); break;
        case Form::kPrometheus:
            // Nothing is printed after a read error: metrics have no place to say that they are
            // partial, and low counts would pass for a quiet day.
            if (read_error.empty()) PrintPrometheus(summary, day_start);
            break;
    }
    // Comes after the totals, so the message ends the output and the status is the same in all
    // three forms.
    if (!read_error.empty()) return Unreadable(file, read_error);
    // The metrics carry the failures; a job that writes them succeeded.
    return form == Form::kPrometheus ? 0 : status;
}

}  // namespace

// Ties the name to RunLog. "--dir" is read with Option and takes a value, while the two in the
// last list are read with Flag; the usage text describes the rules that RunLog applies and has to
// change with them.
const Command kLogCommand{
    "log",
    "list a day's exchanges from the log, one row each, and count outcomes",
    "usage: fernix log [DATE] [--dir DIR] [--json | --prometheus]\n"
    "\n"
    "Reads the day's log, DIR/log/fernixYYYYMMDD.log (DATE as YYYYMMDD or\n"
    "YYYY-MM-DD, default today; DIR default the current directory), and prints\n"
    "one row per FernixSend call: the line and time of its \"RUVO IP\" line, the\n"
    "address, and its outcome: OK; \"OK, reply not framed\" (FernixSend returned\n"
    "0, but the reply did not decrypt to 0x02 ... 0x03: the server encrypts\n"
    "with another key or cipher); or FAILED with the code FernixSend returned\n"
    "and the line it ended with. Then how many calls ended each way.\n"
    "\n"
    "Lines carry no thread or process id, so concurrent calls interleave. A\n"
    "line is given to a call only where no other call open at that point could\n"
    "have written it; those calls' rows say \"undetermined\" (the counts stay\n"
    "exact). A call with no line for 120 s (each step has a 15-second deadline)\n"
    "is \"unfinished\", as is one whose last line is not in the file yet.\n"
    "Logged texts are not escaped, so a text with line feeds can look like the\n"
    "library's lines. A status line that no open call can take makes every call\n"
    "open then or ended within 120 s before it \"undetermined\", counted as no\n"
    "outcome. A text holding a complete, well-ordered fake call is not seen.\n"
    "Lines of other writers, empty lines and a cut last line are counted, not\n"
    "read as the library's. The file is only read, as a stream: rows come as\n"
    "their calls end, in the order of their \"RUVO IP\" lines.\n"
    "\n"
    "--json prints one object; texts from the log are strings only when they\n"
    "are UTF-8 (else null), and a _hex member beside each always holds the\n"
    "bytes. --prometheus prints the day's counts in the Prometheus text format\n"
    "(fernix_exchanges, fernix_log_lines, fernix_log_bytes,\n"
    "fernix_log_day_timestamp_seconds).\n"
    "\n"
    "Exit status: 0 no exchange failed (a day without a file: nothing was\n"
    "logged), 1 an exchange failed, was not framed, or is undetermined near a\n"
    "line the library did not write there, 2 refused: a date that is none, no\n"
    "log directory in DIR, or a day's file that cannot be read (no right, not\n"
    "a regular file, a read error). With --prometheus 0 whenever the file was\n"
    "read (the metrics carry the failures), 2 as above.\n",
    {"--dir"},
    &RunLog,
    {"--json", "--prometheus"},
};

}  // namespace fernix::cli
