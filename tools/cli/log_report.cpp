/*
 * Rebuilds calls from an interleaved log by running each line through a small state machine.
 * Summarise feeds numbered lines to a Reader, which opens a group of one for an address line and
 * lets each later line move a call in some open group from one step to the next. When several
 * groups could have written a line they are merged for good, and from then on only counts per step
 * are known. Closing a group, on its end, on a stall or at the end of input, turns its counts into
 * row states and outcome totals, so each group must be closed exactly once.
 */
#include "cli/log_report.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "transaction/exchange_outcomes.hpp"

namespace fernix::cli::logreport {

namespace {

constexpr std::size_t kStampLength = 17;  // "YYYYMMDD hh:mm:ss"
// The 17 characters of the stamp and three blanks put the tag at 20; its field is 20 wide, so the
// text begins at 40.
constexpr std::size_t kTagOffset = 20;
constexpr std::size_t kTextOffset = 40;
// The numeric value of kEnded serves as the number of open steps, so the steps before it must
// count up from 0 without gaps and kStepNames must follow their order.
constexpr std::size_t kOpenSteps = static_cast<std::size_t>(ExchangeStep::kEnded);
constexpr std::size_t kNamedCalls = 5;  // calls a reason lists by line before "..."

constexpr const char* kStepNames[kOpenSteps] = {"started", "opened", "enq", "sent", "received"};

// The views point into the line being read, whose buffer is reused for the next one, so whatever
// outlives the line has to be copied into a string.
struct Head {
    std::string_view stamp;
    std::string_view tag;  // trailing blanks dropped
    std::string_view text;
    long seconds = 0;  // of the stamp, for the distance between two lines
};

// Does no bounds check: the caller must know that text reaches from + count.
bool Digits(std::string_view text, std::size_t from, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long DaysFromCivil(int year, int month, int day) {
    // Years are taken to start in March, which puts the leap day last. For 2024-03-01 the era is
    // 5, the year of era 24 and the day of year 0, so the day of era is 8766 and the result 730485
    // + 8766 - 719468 = 19783.
    year -= month <= 2 ? 1 : 0;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long year_of_era = year - era * 400;
    // Five months from March on have 153 days together, and the rounding spreads the 30s and 31s
    // correctly.
    const long day_of_year = (153L * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// The library's head: a time stamp, three blanks, the tag field.
bool ParseHead(std::string_view line, Head& head) {
    // This length makes all the fixed positions read below valid.
    if (line.size() <= kTagOffset) return false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(line, 0, 4, year) || !Digits(line, 4, 2, month) || !Digits(line, 6, 2, day) || line[8] != ' ' ||
        !Digits(line, 9, 2, hour) || line[11] != ':' || !Digits(line, 12, 2, minute) || line[14] != ':' ||
        !Digits(line, 15, 2, second) || line.substr(kStampLength, 3) != "   ") {
        return false;
    }
    // Second 60 admits a leap second. The day is not checked against its month, as the result
    // serves only to measure distances.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
    head.stamp = line.substr(0, kStampLength);
    head.tag = TrimBlanks(line.substr(kTagOffset, kTextOffset - kTagOffset));
    head.text = line.size() > kTextOffset ? line.substr(kTextOffset) : std::string_view();
    head.seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600L + minute * 60L + second;
    return !head.tag.empty();
}

bool LibraryTag(std::string_view tag) {
    for (const std::string_view known : {kAddressTag, kStatusTag, std::string_view(log::kTagEnq),
                                         std::string_view(log::kTagSendData), std::string_view(log::kTagRecvData)})
        if (tag == TrimBlanks(known)) return true;
    for (const std::string_view known : kOpeningFailureTags)
        if (tag == known) return true;
    return false;
}

// The table's row for a line other than "RUVO IP", or null.
const ExchangeLine* FindLine(const Head& head) {
    // Static, because callers receive a pointer to it.
    static constexpr ExchangeLine kOpeningFailure{"", "", ExchangeStep::kStarted, ExchangeStep::kEnded,
                                                  kOpeningFailureCode};
    for (const ExchangeLine& line : kExchangeLines) {
        // A row with an empty text accepts whatever follows its tag, and the first match wins, so
        // such a row must come after the specific rows of the same tag.
        if (head.tag == TrimBlanks(line.tag) && (line.text.empty() || head.text == line.text)) return &line;
    }
    for (const std::string_view tag : kOpeningFailureTags)
        if (head.tag == tag) return &kOpeningFailure;
    return nullptr;
}

// Calls that the log cannot tell apart: how many of them stand at each
// step, and how the ended ones ended. A call whose lines are unambiguous
// is a group of one.
struct Group {
    // The counts in at plus the number of endings equal the number of members; starting, moving,
    // ending and merging all keep this.
    std::vector<std::size_t> members;  // indices of rows
    std::array<std::size_t, kOpenSteps> at{};
    std::vector<std::size_t> endings;  // indices of outcomes
    long last_seconds = 0;

    std::size_t Open() const {
        std::size_t open = 0;
        for (const std::size_t count : at) open += count;
        return open;
    }
};

class Reader {
public:
    void Line(std::size_t number, std::string_view line, bool cut);
    Summary Finish();

private:
    void Start(std::size_t number, const Head& head);
    void Continue(std::size_t number, std::string_view line, const Head& head, const ExchangeLine& step);
    void Close(Group& group);
    std::size_t OutcomeOf(const Head& head, std::int32_t code);
    std::string CallsOf(const Group& group) const;

    Summary summary_;
    std::vector<Group> open_;
};

void Reader::Line(std::size_t number, std::string_view line, bool cut) {
    if (cut) summary_.cut_last_line = true;
    if (line.empty()) {
        ++summary_.empty_lines;
        return;
    }
    Head head;
    // A last line cut short in its head is not counted as foreign; cut_last_line already tells of
    // it.
    if (!ParseHead(line, head) || !LibraryTag(head.tag)) {
        if (!cut) ++summary_.other_lines;
        return;
    }
    if (head.tag == kAddressTag) return Start(number, head);
    if (const ExchangeLine* step = FindLine(head)) return Continue(number, line, head, *step);
    summary_.unattributed.push_back(
        {number, std::string(line),
         cut ? "cut short: not a line the library writes whole" : "a text the library does not write under this tag"});
}

void Reader::Start(std::size_t number, const Head& head) {
    Row row;
    row.line = number;
    row.stamp = head.stamp;
    row.address = head.text;
    summary_.rows.push_back(std::move(row));
    Group group;
    // Groups refer to rows by index, which stays valid because rows are only ever appended.
    group.members.push_back(summary_.rows.size() - 1);
    group.at[static_cast<std::size_t>(ExchangeStep::kStarted)] = 1;
    group.last_seconds = head.seconds;
    open_.push_back(std::move(group));
}

void Reader::Continue(std::size_t number, std::string_view line, const Head& head, const ExchangeLine& step) {
    // A call silent for longer than its deadlines allow has stopped writing.
    for (std::size_t i = 0; i < open_.size();) {
        // The limit itself is still allowed: a group last heard at second 100 survives a line at
        // 220 and is closed by one at 221.
        if (head.seconds > open_[i].last_seconds + kStallSeconds) {
            Close(open_[i]);
            open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    const auto after = static_cast<std::size_t>(step.after);
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < open_.size(); ++i)
        if (open_[i].at[after] > 0) candidates.push_back(i);
    if (candidates.empty()) {
        summary_.unattributed.push_back(
            {number, std::string(line),
             "no call open at this point could have written it (it began before this file, or its earlier "
             "lines are missing)"});
        return;
    }
    // Any of the candidates may have written it: from here on they are one group.
    Group& group = open_[candidates.front()];
    // Merging runs from the highest index down, so an erase shifts neither the candidates still to
    // come nor the first one, which group refers to. With candidates 0, 2 and 5, group 5 goes
    // first, then 2, and 0 takes in both.
    for (std::size_t k = candidates.size(); k-- > 1;) {
        Group& other = open_[candidates[k]];
        group.members.insert(group.members.end(), other.members.begin(), other.members.end());
        for (std::size_t s = 0; s < kOpenSteps; ++s) group.at[s] += other.at[s];
        group.endings.insert(group.endings.end(), other.endings.begin(), other.endings.end());
        group.last_seconds = std::max(group.last_seconds, other.last_seconds);
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(candidates[k]));
    }
    // The line is listed as ambiguous but still moves the counts: of two calls at one step, one is
    // now at the next, whichever it was.
    if (group.members.size() > 1) {
        summary_.unattributed.push_back({number, std::string(line), "any of " + CallsOf(group) + " could have written it"});
    }
    // Cannot wrap below zero, since a candidate has at least one call at this step.
    --group.at[after];
    // A line stamped earlier than the one before must not shorten the time the group has left.
    group.last_seconds = std::max(group.last_seconds, head.seconds);
    if (step.next == ExchangeStep::kEnded) {
        group.endings.push_back(OutcomeOf(head, step.code));
        if (group.members.size() == 1) {
            Row& row = summary_.rows[group.members.front()];
            row.last_tag = head.tag;
            row.last_text = head.text;
            row.code = step.code;
        }
    } else {
        ++group.at[static_cast<std::size_t>(step.next)];
    }
    // A merged group stays open until its last call ends, so calls that have ended wait in it with
    // the others.
    if (group.Open() == 0) {
        Close(group);
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(candidates.front()));
    }
}

std::size_t Reader::OutcomeOf(const Head& head, std::int32_t code) {
    // Successful calls share one outcome whatever their last line was, while failures are kept
    // apart by tag, text and code.
    const std::string_view tag = code == 0 ? std::string_view() : head.tag;
    const std::string_view text = code == 0 ? std::string_view() : head.text;
    for (std::size_t i = 0; i < summary_.outcomes.size(); ++i) {
        const Outcome& outcome = summary_.outcomes[i];
        if (outcome.code == code && outcome.tag == tag && outcome.text == text) return i;
    }
    // Starts at 0 because Close does the counting; adding 1 here as well would count the call
    // twice.
    summary_.outcomes.push_back({std::string(tag), std::string(text), code, 0});
    return summary_.outcomes.size() - 1;
}

std::string Reader::CallsOf(const Group& group) const {
    std::vector<std::size_t> lines;
    for (const std::size_t member : group.members) lines.push_back(summary_.rows[member].line);
    // Merging leaves members out of line order. Seven calls are shown as their five lowest lines
    // and "...".
    std::sort(lines.begin(), lines.end());
    std::string text = "the " + std::to_string(lines.size()) + " calls from lines ";
    for (std::size_t i = 0; i < lines.size() && i < kNamedCalls; ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(lines[i]);
    }
    if (lines.size() > kNamedCalls) text += ", ...";
    return text;
}

void Reader::Close(Group& group) {
    for (const std::size_t ending : group.endings) ++summary_.outcomes[ending].count;
    summary_.unfinished += group.Open();
    if (group.members.size() == 1) {
        Row& row = summary_.rows[group.members.front()];
        // In a group of one an ending belongs to that call, so its code, set by Continue, decides
        // the state.
        if (!group.endings.empty()) {
            row.state = row.code == 0 ? RowState::kOk : RowState::kFailed;
            return;
        }
        row.state = RowState::kUnfinished;
        for (std::size_t s = 0; s < kOpenSteps; ++s)
            if (group.at[s] > 0) row.step = kStepNames[s];
        return;
    }
    for (const std::size_t member : group.members) {
        Row& row = summary_.rows[member];
        row.state = RowState::kUndetermined;
        for (const std::size_t other : group.members)
            if (other != member) row.confused_with.push_back(summary_.rows[other].line);
        std::sort(row.confused_with.begin(), row.confused_with.end());
    }
    summary_.undetermined_rows += group.members.size();
}

Summary Reader::Finish() {
    // Calls still open when the input ends become unfinished or undetermined. The summary is moved
    // out, so the Reader is spent afterwards.
    for (Group& group : open_) Close(group);
    open_.clear();
    return std::move(summary_);
}

}  // namespace

bool Summary::AnyFailed() const {
    for (const Outcome& outcome : outcomes)
        if (outcome.code != 0 && outcome.count > 0) return true;
    return false;
}

Summary Summarise(std::istream& in) {
    Reader reader;
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        // getline meets the end of the stream only on a last line without its line feed.
        reader.Line(++number, line, in.eof());
    }
    return reader.Finish();
}

}  // namespace fernix::cli::logreport
