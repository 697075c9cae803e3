// fernix log [DATE] [--dir DIR] [--json]: a day's exchanges, one row each.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "cli/common.hpp"
#include "cli/log_report.hpp"
#include "log/log_file_name.hpp"

namespace fernix::cli {

namespace {

namespace fs = std::filesystem;
using logreport::RowState;

// Finds one day's log file, has logreport::Summarise sort its lines into exchanges and prints the
// result as a table or as one JSON object. RunLog takes the day from the argument through
// ParseDate, or from the library's clock, and derives the file name from it. PrintText and
// PrintJson read the same Summary, so the form chosen does not affect the exit status, which
// depends on whether an exchange failed. The limit here shortens the text form alone.
constexpr std::size_t kListedLines = 20;  // unattributed lines the text form shows

// YYYYMMDD or YYYY-MM-DD as a date, or false when it is neither.
bool ParseDate(const std::string& text, std::tm* date) {
    std::string digits;
    // The length is tested first, so positions 4 and 7 exist. 2024-03-05 becomes 20240305, the
    // same eight characters as the short form.
    if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        digits = text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2);
    } else if (text.size() == 8) {
        // Any eight characters get this far; the ParseInteger calls below judge whether they are
        // numbers.
        digits = text;
    } else {
        return false;
    }
    const auto year = ParseInteger(std::string_view(digits).substr(0, 4), 0, 9999);
    const auto month = ParseInteger(std::string_view(digits).substr(4, 2), 1, 12);
    const auto day = ParseInteger(std::string_view(digits).substr(6, 2), 1, 31);
    // Leaves before *date is written, so a refused text does not disturb the caller's value.
    if (!year || !month || !day) return false;
    *date = std::tm{};
    // std::tm counts years from 1900 and months from 0: 20240305 is stored as 124, 2 and 5.
    date->tm_year = static_cast<int>(*year) - 1900;
    date->tm_mon = static_cast<int>(*month) - 1;
    date->tm_mday = static_cast<int>(*day);
    return true;
}

// Used for the rows and for the totals, so both word an outcome alike. Tag and text are bytes from
// the log, hence Printable; for code 0 they are left out.
std::string OutcomeText(const std::string& tag, const std::string& text, std::int32_t code) {
    if (code == 0) return "OK";
    return "FAILED " + std::to_string(code) + "  " + Printable(tag) + ": " + Printable(text);
}

std::string RowOutcome(const logreport::Row& row) {
    switch (row.state) {
        case RowState::kOk:
        case RowState::kFailed: return OutcomeText(row.last_tag, row.last_text, row.code);
        case RowState::kUnfinished: return "unfinished (last step: " + row.step + ")";
        // Leaves the switch for the text built below. With no default label, a compiler can warn
        // when a new state is not handled here.
        case RowState::kUndetermined: break;
    }
    std::string lines;
    // Names at most five of the other calls: with seven, the first five are followed by ", ...".
    for (std::size_t i = 0; i < row.confused_with.size() && i < 5; ++i) {
        lines += (i > 0 ? ", " : "") + std::to_string(row.confused_with[i]);
    }
    if (row.confused_with.size() > 5) lines += ", ...";
    return "undetermined (interleaved with the calls from lines " + lines + ")";
}

void PrintText(const std::string& file, const logreport::Summary& summary) {
    std::cout << file << ": " << summary.rows.size() << " exchange" << (summary.rows.size() == 1 ? "" : "s") << '\n';
    if (!summary.rows.empty()) std::cout << "line   time      address           outcome\n";
    for (const logreport::Row& row : summary.rows) {
        std::string line = std::to_string(row.line);
        line.resize(7, ' ');
        std::string address = Printable(row.address);
        // Only a shorter address is padded, because resize would cut a longer one. The blank
        // written after it keeps the columns apart even then.
        if (address.size() < 17) address.resize(17, ' ');
        // Drops the first nine characters of the stamp, which the JSON form prints whole. substr
        // throws when the stamp is shorter than that, so Summarise has to deliver at least nine.
        std::cout << line << row.stamp.substr(9) << "  " << address << ' ' << RowOutcome(row) << '\n';
    }
    if (!summary.unattributed.empty()) {
        std::cout << "lines no single exchange can be given (" << summary.unattributed.size() << "):\n";
        for (std::size_t i = 0; i < summary.unattributed.size() && i < kListedLines; ++i) {
            const logreport::Unattributed& line = summary.unattributed[i];
            std::cout << "  line " << line.line << ": " << Printable(line.text) << "\n    " << line.reason << '\n';
        }
        // The test also keeps the unsigned subtraction from wrapping around: 25 lines show 20 and
        // "5 more".
        if (summary.unattributed.size() > kListedLines) {
            std::cout << "  ... and " << summary.unattributed.size() - kListedLines << " more (--json lists all)\n";
        }
    }
    // Empty lines are counted apart from these, and only the JSON form reports them.
    if (summary.other_lines > 0) {
        std::cout << summary.other_lines << " line" << (summary.other_lines == 1 ? "" : "s")
                  << " not written by the library's exchanges (other writers, or the rest of a text that held a "
                     "line feed)\n";
    }
    if (summary.cut_last_line) std::cout << "the last line is cut short (no line feed): a line still being written, or a full disk\n";
    std::cout << "outcomes:\n";
    for (const logreport::Outcome& outcome : summary.outcomes) {
        std::cout << "  " << outcome.count << "  " << OutcomeText(outcome.tag, outcome.text, outcome.code) << '\n';
    }
    // Unfinished calls have no closing line and thus no entry in outcomes, so they get a line of
    // their own.
    if (summary.unfinished > 0) std::cout << "  " << summary.unfinished << "  unfinished\n";
    if (summary.outcomes.empty() && summary.unfinished == 0) std::cout << "  none\n";
}

// These names are values in the JSON output and are listed in the help text, so a change here
// changes the format for its readers. They hold nothing that needs escaping, which is why
// PrintJson quotes them directly.
const char* StateName(RowState state) {
    switch (state) {
        case RowState::kOk: return "ok";
        case RowState::kFailed: return "failed";
        case RowState::kUnfinished: return "unfinished";
        case RowState::kUndetermined: break;
    }
    return "undetermined";
}

void PrintJson(const std::string& file, const std::string& date, const logreport::Summary& summary, int status) {
    std::ostream& out = std::cout;
    out << "{\n  \"file\": " << JsonText(file) << ",\n  \"date\": " << JsonText(date) << ",\n  \"exchanges\": [";
    for (std::size_t i = 0; i < summary.rows.size(); ++i) {
        const logreport::Row& row = summary.rows[i];
        // Code, tag and text describe how a call ended, so they are null for a row that did not
        // end or could not be resolved; step is filled only for an unfinished one. Each row still
        // carries every key, whatever its state.
        const bool ended = row.state == RowState::kOk || row.state == RowState::kFailed;
        // The comma goes before every element except the first, so an empty list stays valid and
        // none ends in a comma.
        out << (i > 0 ? "," : "") << "\n    {\"line\": " << row.line << ", \"time\": " << JsonText(row.stamp)
            << ", \"address\": " << JsonText(row.address) << ", \"outcome\": \"" << StateName(row.state) << '"'
            << ", \"code\": " << (ended ? std::to_string(row.code) : "null")
            << ", \"last_tag\": " << (ended ? JsonText(row.last_tag) : "null")
            << ", \"last_text\": " << (ended ? JsonText(row.last_text) : "null")
            << ", \"step\": " << (row.state == RowState::kUnfinished ? JsonText(row.step) : "null")
            << ", \"interleaved_with\": [";
        // Lists every interleaved call, without the limit of five that RowOutcome applies.
        for (std::size_t k = 0; k < row.confused_with.size(); ++k) out << (k > 0 ? ", " : "") << row.confused_with[k];
        out << "]}";
    }
    out << "\n  ],\n  \"unattributed\": [";
    for (std::size_t i = 0; i < summary.unattributed.size(); ++i) {
        const logreport::Unattributed& line = summary.unattributed[i];
        out << (i > 0 ? "," : "") << "\n    {\"line\": " << line.line << ", \"text\": " << JsonText(line.text)
            << ", \"reason\": " << JsonText(line.reason) << '}';
    }
    out << "\n  ],\n  \"outcomes\": [";
    for (std::size_t i = 0; i < summary.outcomes.size(); ++i) {
        const logreport::Outcome& outcome = summary.outcomes[i];
        // Outcomes with code 0 carry null for tag and text, matching the plain "OK" of the text
        // form.
        out << (i > 0 ? "," : "") << "\n    {\"code\": " << outcome.code
            << ", \"tag\": " << (outcome.code == 0 ? "null" : JsonText(outcome.tag))
            << ", \"text\": " << (outcome.code == 0 ? "null" : JsonText(outcome.text)) << ", \"count\": " << outcome.count
            << '}';
    }
    // The status is passed in by RunLog, so the object names the same value the process exits
    // with.
    out << "\n  ],\n  \"unfinished\": " << summary.unfinished << ",\n  \"undetermined\": " << summary.undetermined_rows
        << ",\n  \"other_lines\": " << summary.other_lines << ",\n  \"empty_lines\": " << summary.empty_lines
        << ",\n  \"cut_last_line\": " << (summary.cut_last_line ? "true" : "false") << ",\n  \"exit_status\": " << status
        << "\n}\n";
}

int RunLog(const CommandLine& line) {
    if (const int refused = CheckPositionalCount(kLogCommand, line, 0, 1)) return refused;
    // The day's file by the library's own clock and naming, so the tool reads
    // the file the library writes.
    std::tm day{};
    if (line.positional.empty()) {
        if (!log::ReadLocalTime(&day)) return Fail("log", "the local date cannot be read");
    } else if (!ParseDate(line.positional[0], &day)) {
        return UsageError("log", "date must be YYYYMMDD or YYYY-MM-DD, not " + Quoted(line.positional[0]));
    }
    const log::LogFileName name = log::LogFileNameFor(day);
    // Three 32-bit values take at most 11 characters each, sign included; with the terminator that
    // is 34, so snprintf has room for any date.
    char date[40] = "";
    std::snprintf(date, sizeof date, "%04d%02d%02d", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
    const std::string* dir_option = line.Option("--dir");
    const std::string dir = dir_option != nullptr ? *dir_option : ".";
    std::error_code error;
    if (!fs::is_directory(dir, error)) return UsageError("log", Quoted(dir) + " is not a directory");
    const fs::path log_dir = fs::path(dir) / log::kLogDirectory;
    if (!fs::is_directory(log_dir, error)) {
        return UsageError("log", "no log directory in " + Quoted(dir) +
                                     " (the library makes 'log' in the host's current directory; see --dir)");
    }
    // Without --dir the path is shown as log/NAME rather than ./log/NAME; both lead to the same
    // file.
    const std::string file = ((dir_option != nullptr ? log_dir : fs::path(log::kLogDirectory)) / name.data()).string();
    const bool json = line.Flag("--json");
    if (!fs::exists(file, error)) {
        // The library writes a day's file with its first line: no file, no exchange that day.
        if (json) {
            // An empty Summary goes through the usual printer, so a day without a file gives the
            // same keys with empty lists and zero counts.
            PrintJson(file, date, {}, 0);
        } else {
            std::cout << file << ": no such file: nothing was logged on " << date << '\n';
        }
        return 0;
    }
    // Binary mode passes the bytes to Summarise as they are in the file, with no line-end
    // conversion.
    std::ifstream in(file, std::ios::binary);
    // The file was there a moment ago, so this is reported as a failure to read, not as a wrong
    // argument.
    if (!in) return Fail("log", "cannot read " + Quoted(file));
    const logreport::Summary summary = logreport::Summarise(in);
    const int status = summary.AnyFailed() ? kExitFailure : 0;
    if (json) {
        PrintJson(file, date, summary, status);
    } else {
        PrintText(file, summary);
    }
    return status;
}

}  // namespace

// The help text spells out the keys PrintJson writes and the state names of StateName, so it has
// to change along with them. --dir takes a value and --json does not, hence the two separate
// lists.
const Command kLogCommand{
    "log",
    "list a day's exchanges from the log, one row each, and count outcomes",
    "usage: fernix log [DATE] [--dir DIR] [--json]\n"
    "\n"
    "Reads the day's log, DIR/log/fernixYYYYMMDD.log (DATE as YYYYMMDD or\n"
    "YYYY-MM-DD, default today; DIR default the current directory), and prints\n"
    "one row per FernixSend call: the line and time of its \"RUVO IP\" line, the\n"
    "address, and its outcome: OK, or FAILED with the code FernixSend returned\n"
    "and the line it ended with. Then how many calls ended each way.\n"
    "\n"
    "Lines carry no thread or process id, so concurrent calls interleave. A\n"
    "line is given to a call only where no other call open at that point could\n"
    "have written it; lines that several calls could have written are listed\n"
    "as such, and those calls' rows say \"undetermined\" (the counts stay\n"
    "exact). A call with no line for 120 s (each step has a 15-second deadline)\n"
    "is \"unfinished\", as is one whose last line is not in the file yet.\n"
    "Lines of other writers, empty lines and a cut last line are counted, not\n"
    "read as the library's. The file is only read.\n"
    "\n"
    "--json prints one object: file, date, exchanges (each line, time, address,\n"
    "outcome ok/failed/unfinished/undetermined, code, last_tag, last_text, step,\n"
    "interleaved_with), unattributed (line, text, reason), outcomes (code, tag,\n"
    "text, count; tag and text null for OK), unfinished, undetermined,\n"
    "other_lines, empty_lines, cut_last_line, exit_status. Texts are the log's\n"
    "bytes; bytes that are not UTF-8 appear as \\xNN.\n"
    "\n"
    "Exit status: 0 no exchange failed, 1 at least one failed, 2 refused (a\n"
    "bad date, no log directory in DIR). A day without a file has no\n"
    "exchanges: status 0.\n",
    {"--dir"},
    &RunLog,
    {"--json"},
};

}  // namespace fernix::cli
