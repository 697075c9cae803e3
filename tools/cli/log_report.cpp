/*
 * Rebuilds the exchanges of a log from its lines alone and hands out one row for each, in the
 * order they began, plus totals. Feed splits bytes into lines; Line sends an address line to
 * Start, a step to Continue, which finds the call that could have written it, and a foreign line
 * to the reply being read. A call goes from open to settling to Settle, where its counts reach the
 * summary, while its row waits for older rows to be final. Finish comes once, after the last Feed.
 */
#include "cli/log_report.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>

#include "log/log_line.hpp"
#include "transaction/exchange_outcomes.hpp"

namespace fernix::cli::logreport {

namespace {

// The steps serve as array indexes, so kEnded must come after every step a call can stand at; it
// has no slot in Group::at. The order of kStepNames has to follow the same enum.
constexpr std::size_t kOpenSteps = static_cast<std::size_t>(ExchangeStep::kEnded);
constexpr std::size_t kStarted = static_cast<std::size_t>(ExchangeStep::kStarted);
constexpr std::size_t kReceived = static_cast<std::size_t>(ExchangeStep::kReceived);
// Distinct failing texts counted apart; a log that holds more (only a forged
// one can) has the rest of each code counted under one line.
constexpr std::size_t kMaxOutcomes = 64;
constexpr char kOtherTexts[] = "(other texts)";
constexpr std::uint64_t kNoRow = std::numeric_limits<std::uint64_t>::max();
// Lines are cut to this many bytes as they are read: no line longer than
// the library's longest is the library's, and the rest of such a line is
// needed only for its length and last byte.
constexpr std::size_t kKeptBytes = log::kMaxLineLength;

constexpr const char* kStepNames[kOpenSteps] = {"started", "opened", "enq", "sent", "received"};

// The views point into the line being read and must not be used once that line's buffer moves on;
// whatever is kept goes into a Row or a string.
struct Head {
    std::string_view stamp;
    std::string_view tag;  // trailing blanks dropped
    std::string_view text;
    long seconds = 0;  // of the stamp, for the distance between two lines
};

// Does not check the length: the caller makes sure that from + count lies within text.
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
    // Counts years from March, which puts the leap day last. For 1970-01-01 the year becomes 1969,
    // era 4 and year_of_era 369; day_of_year is 306, day_of_era 135080, and 584388 + 135080 -
    // 719468 gives 0.
    year -= month <= 2 ? 1 : 0;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long year_of_era = year - era * 400;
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
    // Comes first because the fixed positions read below rely on a line longer than kTagOffset.
    if (line.size() <= log::kTagOffset || line.size() >= log::kMaxLineLength) return false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(line, 0, 4, year) || !Digits(line, 4, 2, month) || !Digits(line, 6, 2, day) || line[8] != ' ' ||
        !Digits(line, 9, 2, hour) || line[11] != ':' || !Digits(line, 12, 2, minute) || line[14] != ':' ||
        !Digits(line, 15, 2, second) || line.substr(log::kStampLength, log::kTagOffset - log::kStampLength) != "   ") {
        return false;
    }
    // Second 60 lets a leap second through. Day 31 passes in every month; DaysFromCivil then
    // simply runs on into the next one, which is enough for measuring distances.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
    head.stamp = line.substr(0, log::kStampLength);
    head.tag = TrimBlanks(line.substr(log::kTagOffset, log::kTagWidth));
    // A line that ends inside the tag field or right after it is still a head, with an empty text.
    head.text = line.size() > log::kHeadLength ? line.substr(log::kHeadLength) : std::string_view();
    head.seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600L + minute * 60L + second;
    return !head.tag.empty();
}

// Judges the tag alone. A known tag with a text that FindLine does not match still counts as a
// library line and is reported as kUnknownText.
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
    // One row serves all the opening failures: each takes a started call straight to its end with
    // the same code.
    static constexpr ExchangeLine kOpeningFailure{"", "", ExchangeStep::kStarted, ExchangeStep::kEnded,
                                                  kOpeningFailureCode};
    for (const ExchangeLine& line : kExchangeLines) {
        // The first match wins and an empty text in the table matches any text, so a row with a
        // set text must stand before an open one of the same tag.
        if (head.tag == TrimBlanks(line.tag) && (line.text.empty() || head.text == line.text)) return &line;
    }
    for (const std::string_view tag : kOpeningFailureTags)
        if (head.tag == tag) return &kOpeningFailure;
    return nullptr;
}

// Calls that the log cannot tell apart: how many of them stand at each
// step, and how the ended ones ended. A call whose lines are unambiguous
// is a group of one, and only such a group still has its row waiting.
struct Group {
    // Equals Open() plus the counts in endings: each step moves one call from one slot of at to
    // another or into endings, and joining two groups adds up both sides.
    std::size_t calls = 0;
    std::array<std::size_t, kOpenSteps> at{};
    std::size_t received_unframed = 0;  // of at[kReceived]: replies that were not framed
    std::vector<std::pair<std::size_t, std::size_t>> endings;  // outcome index, count
    long last_seconds = 0;
    std::size_t first_call = 0;  // the first and last "RUVO IP" line of its calls
    std::size_t last_call = 0;
    std::uint64_t row = kNoRow;  // sequence number of its row, while one call's and waiting
    std::uint64_t id = 0;
    // 0 means none, as line numbers start at 1. Once set, Settle counts all calls of the group as
    // undetermined.
    std::size_t suspect_line = 0;

    std::size_t Open() const {
        std::size_t open = 0;
        for (const std::size_t count : at) open += count;
        return open;
    }
    void AddEnding(std::size_t outcome, std::size_t count) {
        for (auto& ending : endings) {
            if (ending.first == outcome) {
                ending.second += count;
                return;
            }
        }
        endings.emplace_back(outcome, count);
    }
};

// Ready means that the row will not change any more; Release still holds it until every row before
// it is ready too.
struct Waiting {
    Row row;
    bool ready = false;
};

// The reply of the latest "RECV DATA" line, joined with the lines after it
// that are not the library's, until the next line that is.
struct Frame {
    bool open = false;
    std::uint64_t group = 0;
    std::size_t length = 0;
    unsigned char first = 0;
    unsigned char last = 0;

    bool Framed() const { return ReplyFramed(length, first, last); }
};

}  // namespace

std::string_view ReasonText(Reason reason) {
    switch (reason) {
        case Reason::kNoOpenCall:
            return "no call open at this point could have written it (it began before this file, its earlier lines "
                   "are missing, or a logged text holds it)";
        case Reason::kUnknownText: return "a text the library does not write under this tag";
        case Reason::kSeveralCalls: return "any of several open calls could have written it";
        // kCut shares the final text, so the function returns a reason for a value without a case
        // as well.
        case Reason::kCut: break;
    }
    return "cut short: not a line the library writes whole";
}

std::size_t Summary::UnattributedCount() const {
    std::size_t count = 0;
    for (const std::size_t n : unattributed_by_reason) count += n;
    return count;
}

bool Summary::AnyFailed() const {
    if (undetermined > 0) return true;
    // An outcome can stand in the list with count 0, when its calls turned out undetermined, and
    // must not count as a failure. Unfinished calls alone do not make this true either.
    for (const Outcome& outcome : outcomes)
        if (outcome.kind != OutcomeKind::kOk && outcome.count > 0) return true;
    return false;
}

struct Reader::State {
    explicit State(Sink s) : sink(std::move(s)) {}

    void Line(std::string_view kept, std::size_t length, unsigned char last, bool cut);
    void Finish();

private:
    void Start(const Head& head);
    void Continue(std::string_view kept, const Head& head, const ExchangeLine& step);
    void Unattribute(std::string_view kept, Reason reason);
    void Suspect(long seconds);
    void Tick(long seconds);
    void Close(std::size_t index);
    void Settle(Group group);
    void SettleDue(long seconds);
    void HoldFewer();
    void Release();
    void ExtendFrame(std::size_t length, unsigned char last);
    void ResolveFrame();
    std::size_t OutcomeOf(OutcomeKind kind, const Head& head, std::int32_t code);
    // Valid only while the row still waits: for a released sequence the subtraction would wrap
    // around. Groups keep to this, as a row becomes ready only when its group is settled or gives
    // the row up.
    Row& RowOf(std::uint64_t sequence) { return waiting[static_cast<std::size_t>(sequence - first_waiting)].row; }

public:
    Sink sink;
    Summary summary;
    std::size_t number = 0;
    // The line being read across pieces: its first kKeptBytes, its length, its last byte.
    std::string partial;
    std::size_t partial_length = 0;
    unsigned char partial_last = 0;

private:
    std::vector<Group> open;       // calls that may still write, oldest first
    std::deque<Group> settling;    // ended or stalled, within kStallSeconds of their last line
    std::deque<Waiting> waiting;   // rows not yet handed out, in "RUVO IP" order
    std::uint64_t first_waiting = 0;
    std::uint64_t next_group = 0;
    Frame frame;
};

void Reader::State::Line(std::string_view kept, std::size_t length, unsigned char last, bool cut) {
    ++number;
    if (cut) summary.cut_last_line = true;
    if (length == 0) {
        ++summary.empty_lines;
        // The empty line stands for a line feed inside the reply, which thereby becomes its last
        // byte.
        ExtendFrame(0, '\n');
        return;
    }
    Head head;
    // A length different from kept.size() means that the line was longer than the kept bytes, so
    // it cannot be the library's. Such lines, and those without a known head, may be the
    // continuation of a logged reply.
    if (length != kept.size() || !ParseHead(kept, head) || !LibraryTag(head.tag)) {
        if (!cut) ++summary.other_lines;
        ExtendFrame(length, last);
        return;
    }
    ++summary.library_lines;
    // A library line ends the reply before it. That has to be judged before Continue runs, which
    // asks received_unframed when the call ends.
    ResolveFrame();
    Tick(head.seconds);
    // A cut line still moves the time forward, but it changes no call, since its text may lack its
    // end.
    if (cut) return Unattribute(kept, Reason::kCut);
    if (head.tag == kAddressTag) return Start(head);
    if (const ExchangeLine* step = FindLine(head)) return Continue(kept, head, *step);
    Unattribute(kept, Reason::kUnknownText);
    Suspect(head.seconds);
}

void Reader::State::Unattribute(std::string_view kept, Reason reason) {
    ++summary.unattributed_by_reason[static_cast<std::size_t>(reason)];
    // The count above takes in every such line, while the list stops at kListedUnattributed so
    // that a damaged log cannot fill the memory.
    if (summary.unattributed.size() < kListedUnattributed) summary.unattributed.push_back({number, std::string(kept), reason});
}

// A line the library did not write where it stands: whatever its text
// could have forged is open now or ended within the window.
void Reader::State::Suspect(long seconds) {
    // Only the first suspect line is kept, as the one to show with the row.
    for (Group& group : open)
        if (group.suspect_line == 0) group.suspect_line = number;
    for (Group& group : settling)
        if (group.suspect_line == 0 && group.last_seconds + kStallSeconds >= seconds) group.suspect_line = number;
}

// Measures time by the stamps in the log, not by a clock, so a stamp that goes back closes
// nothing. The loop runs from the end because Close erases the element at i.
void Reader::State::Tick(long seconds) {
    // A call silent for longer than its deadlines allow has stopped writing.
    for (std::size_t i = open.size(); i-- > 0;)
        if (seconds > open[i].last_seconds + kStallSeconds) Close(i);
    SettleDue(seconds);
}

void Reader::State::SettleDue(long seconds) {
    // Looks only at the front: a group behind it waits until the front one is due.
    while (!settling.empty() && seconds > settling.front().last_seconds + kStallSeconds) {
        Group group = std::move(settling.front());
        settling.pop_front();
        Settle(std::move(group));
    }
}

void Reader::State::Start(const Head& head) {
    Row row;
    row.line = number;
    row.stamp = head.stamp;
    row.address = head.text;
    ++summary.exchanges;
    waiting.push_back({std::move(row), false});
    Group group;
    group.calls = 1;
    group.at[kStarted] = 1;
    group.last_seconds = head.seconds;
    group.first_call = group.last_call = number;
    // Sequence numbers go on counting after rows have left: with first_waiting 5 and three rows
    // now waiting, the new row is 7.
    group.row = first_waiting + waiting.size() - 1;
    group.id = next_group++;
    open.push_back(std::move(group));
    // Comes last, since it may close calls and so shift the elements of open.
    HoldFewer();
}

void Reader::State::Continue(std::string_view kept, const Head& head, const ExchangeLine& step) {
    const auto after = static_cast<std::size_t>(step.after);
    // open.size() stands for none found yet. The newest call at the needed step becomes the taker
    // and older ones are folded into it. With A and B both sent and C started, a line that follows
    // "sent" picks B, folds A into it and moves taker from 1 to 0.
    std::size_t taker = open.size();
    std::vector<std::uint64_t> single_rows;  // rows of one-call groups joined now
    for (std::size_t i = open.size(); i-- > 0;) {
        if (open[i].at[after] == 0) continue;
        if (taker == open.size()) {
            taker = i;
            continue;
        }
        // Any of the candidates may have written it: from here on they are one group.
        Group& other = open[i];
        Group& group = open[taker];
        if (other.row != kNoRow) single_rows.push_back(other.row);
        group.calls += other.calls;
        for (std::size_t s = 0; s < kOpenSteps; ++s) group.at[s] += other.at[s];
        group.received_unframed += other.received_unframed;
        for (const auto& ending : other.endings) group.AddEnding(ending.first, ending.second);
        group.last_seconds = std::max(group.last_seconds, other.last_seconds);
        group.first_call = std::min(group.first_call, other.first_call);
        group.last_call = std::max(group.last_call, other.last_call);
        if (other.suspect_line != 0 && (group.suspect_line == 0 || other.suspect_line < group.suspect_line))
            group.suspect_line = other.suspect_line;
        if (frame.open && frame.group == other.id) frame.group = group.id;
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
        --taker;  // i was before it
    }
    if (taker == open.size()) {
        Unattribute(kept, Reason::kNoOpenCall);
        return Suspect(head.seconds);
    }
    Group& group = open[taker];
    // From here no row can be told which ending is its own, so the rows are final at once as
    // undetermined and the group goes on with counts alone. If it had been joined earlier, it has
    // no row left to mark.
    if (group.calls > 1) {
        if (group.row != kNoRow) single_rows.push_back(group.row);
        group.row = kNoRow;
        for (const std::uint64_t sequence : single_rows) {
            Row& row = RowOf(sequence);
            row.state = RowState::kUndetermined;
            row.interleaved_calls = group.calls;
            row.interleaved_first = group.first_call;
            row.interleaved_last = group.last_call;
            waiting[static_cast<std::size_t>(sequence - first_waiting)].ready = true;
            ++summary.interleaved_rows;
        }
        Unattribute(kept, Reason::kSeveralCalls);
    }
    // Cannot fall below zero, as the taker was chosen for having a call at this step. For a joined
    // group the counts stay right even though the writer is unknown: two at sent become one at
    // sent and one further on.
    --group.at[after];
    group.last_seconds = std::max(group.last_seconds, head.seconds);
    if (step.next == ExchangeStep::kEnded) {
        OutcomeKind kind = step.code == 0 ? OutcomeKind::kOk : OutcomeKind::kFailed;
        // An unframed reply outranks the ending that the line itself tells, even a good one. In a
        // joined group the first call to end after its reply takes the unframed mark.
        if (after == kReceived && group.received_unframed > 0) {
            --group.received_unframed;
            kind = OutcomeKind::kUnframed;
        }
        group.AddEnding(OutcomeOf(kind, head, step.code), 1);
        // The row gets its ending now but is not made ready: until Settle, a suspect line within
        // the window can still turn it into an undetermined one.
        if (group.row != kNoRow) {
            Row& row = RowOf(group.row);
            row.state = kind == OutcomeKind::kOk ? RowState::kOk
                        : kind == OutcomeKind::kUnframed ? RowState::kUnframed
                                                          : RowState::kFailed;
            row.last_tag = head.tag;
            row.last_text = head.text;
            row.code = step.code;
        }
    } else {
        ++group.at[static_cast<std::size_t>(step.next)];
        if (step.next == ExchangeStep::kReceived) {
            // Starts the reply with the text of this line; ExtendFrame adds the foreign lines that
            // follow, and the next library line judges the whole.
            frame = {true, group.id, head.text.size(), 0, 0};
            if (!head.text.empty()) {
                frame.first = static_cast<unsigned char>(head.text.front());
                frame.last = static_cast<unsigned char>(head.text.back());
            }
        }
    }
    // A joined group is closed only when its last call has ended. The reference group must not be
    // used after this, as Close erases the element.
    if (group.Open() == 0) Close(taker);
    Release();
}

void Reader::State::ExtendFrame(std::size_t length, unsigned char last) {
    if (!frame.open) return;
    // A reply of 3 bytes on the first line and 2 on the next has length 3 + 1 + 2 = 6.
    frame.length += 1 + length;  // the line feed that the reply held, then the line
    frame.last = last;
}

void Reader::State::ResolveFrame() {
    if (!frame.open) return;
    frame.open = false;
    if (frame.Framed()) return;
    for (Group& group : open) {
        // The comparison keeps received_unframed from exceeding the calls that stand at received.
        if (group.id == frame.group && group.at[kReceived] > group.received_unframed) {
            ++group.received_unframed;
            return;
        }
    }
}

std::size_t Reader::State::OutcomeOf(OutcomeKind kind, const Head& head, std::int32_t code) {
    const bool failed = kind == OutcomeKind::kFailed;
    // Only failures are told apart by tag and text; the other kinds differ by code alone.
    const std::string_view tag = failed ? head.tag : std::string_view();
    std::string_view text = failed ? head.text : std::string_view();
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < summary.outcomes.size(); ++i) {
            const Outcome& outcome = summary.outcomes[i];
            if (outcome.kind == kind && outcome.code == code && outcome.tag == tag && outcome.text == text) return i;
        }
        // While there is room, a text not found gets its own entry. Once the list is full, the
        // second pass looks for the "(other texts)" entry of this kind, code and tag, and adds it
        // if missing, so the list can grow a little past kMaxOutcomes.
        if (summary.outcomes.size() < kMaxOutcomes) break;
        text = kOtherTexts;
    }
    // Starts at 0 because Settle does the counting. The index stays good while reading goes on,
    // since entries are added at the end and none is removed.
    summary.outcomes.push_back({kind, std::string(tag), std::string(text), code, 0});
    return summary.outcomes.size() - 1;
}

void Reader::State::Close(std::size_t index) {
    if (frame.open && frame.group == open[index].id) ResolveFrame();
    settling.push_back(std::move(open[index]));
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(index));
    // Keeps the number of held groups bounded: the one closed longest ago is settled early, and a
    // suspect line can no longer reach it.
    if (settling.size() > kHeldRows) {
        Group group = std::move(settling.front());
        settling.pop_front();
        Settle(std::move(group));
    }
}

// The only place where endings, unfinished and undetermined calls enter the summary. A group of
// three calls with two ended adds 2 to the outcomes and 1 to unfinished; with a suspect line it
// adds 3 to undetermined instead.
void Reader::State::Settle(Group group) {
    if (group.suspect_line != 0) {
        summary.undetermined += group.calls;
    } else {
        for (const auto& ending : group.endings) summary.outcomes[ending.first].count += ending.second;
        summary.unfinished += group.Open();
    }
    // A joined group gave up its rows in Continue, so there is nothing left to fill in.
    if (group.row == kNoRow) return Release();
    Row& row = RowOf(group.row);
    if (group.suspect_line != 0) {
        row.state = RowState::kUndetermined;
        row.suspect_line = group.suspect_line;
    } else if (group.endings.empty()) {
        // A group that still has its row holds one call, so exactly one step is set here and gives
        // the name.
        row.state = RowState::kUnfinished;
        for (std::size_t s = 0; s < kOpenSteps; ++s)
            if (group.at[s] > 0) row.step = kStepNames[s];
    }
    waiting[static_cast<std::size_t>(group.row - first_waiting)].ready = true;
    Release();
}

// Past kHeldRows waiting rows the oldest one's call is taken as stalled,
// so that a call that never ends holds back no more than that.
void Reader::State::HoldFewer() {
    while (waiting.size() > kHeldRows && !waiting.front().ready) {
        const std::uint64_t sequence = first_waiting;
        // The call may be open or already settling. Close moves an open one to settling, so the
        // search below finds it in both cases.
        for (std::size_t i = 0; i < open.size(); ++i) {
            if (open[i].row == sequence) {
                Close(i);
                break;
            }
        }
        bool settled = false;
        for (auto it = settling.begin(); it != settling.end() && !settled; ++it) {
            if (it->row == sequence) {
                Group group = std::move(*it);
                settling.erase(it);
                Settle(std::move(group));
                settled = true;
            }
        }
        if (!settled) waiting.front().ready = true;  // no group holds it: nothing more can change it
    }
    Release();
}

void Reader::State::Release() {
    while (!waiting.empty() && waiting.front().ready) {
        // The sink runs inside Feed or Finish, on a row that is removed right after it returns, so
        // a sink that wants to keep the row has to copy it.
        sink(waiting.front().row);
        waiting.pop_front();
        // Has to rise with every row removed, or RowOf would find the wrong one.
        ++first_waiting;
    }
}

void Reader::State::Finish() {
    ResolveFrame();
    while (!open.empty()) Close(open.size() - 1);
    // Oldest first, as their rows wait.
    std::sort(settling.begin(), settling.end(), [](const Group& a, const Group& b) { return a.id < b.id; });
    // No later line can cast doubt on these any more, so they are settled without waiting for the
    // window; calls that never ended count as unfinished.
    while (!settling.empty()) {
        Group group = std::move(settling.front());
        settling.pop_front();
        Settle(std::move(group));
    }
    Release();
}

Reader::Reader(Sink sink) : state_(std::make_unique<State>(std::move(sink))) {}
// Defined here because unique_ptr needs the complete State to delete it.
Reader::~Reader() = default;

// Pieces may end anywhere, even in the middle of a line: the beginning stays in partial until its
// line feed arrives with a later call.
void Reader::Feed(const char* data, std::size_t size) {
    State& s = *state_;
    s.summary.bytes += size;
    while (size > 0) {
        const void* end = std::memchr(data, '\n', size);
        const std::size_t piece = end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - data) : size;
        if (s.partial_length == 0 && end != nullptr && piece <= kKeptBytes) {
            // The whole line in this piece: read in place.
            s.Line(std::string_view(data, piece), piece, piece > 0 ? static_cast<unsigned char>(data[piece - 1]) : 0,
                   false);
        } else {
            // Stores no more than kKeptBytes while partial_length goes on counting, so Line sees
            // that the two differ and treats the line as foreign.
            const std::size_t room = kKeptBytes - std::min(kKeptBytes, s.partial.size());
            s.partial.append(data, std::min(room, piece));
            s.partial_length += piece;
            if (piece > 0) s.partial_last = static_cast<unsigned char>(data[piece - 1]);
            if (end != nullptr) {
                s.Line(s.partial, s.partial_length, s.partial_last, false);
                s.partial.clear();
                s.partial_length = 0;
            }
        }
        const std::size_t used = piece + (end != nullptr ? 1 : 0);
        data += used;
        size -= used;
        if (end == nullptr) break;
    }
}

std::uint64_t Reader::BytesFed() const { return state_->summary.bytes; }

Summary Reader::Finish() {
    State& s = *state_;
    // Bytes left without a line feed form a last line that was cut, and Line is told so.
    if (s.partial_length > 0) s.Line(s.partial, s.partial_length, s.partial_last, true);
    s.partial.clear();
    s.partial_length = 0;
    s.Finish();
    // Moves the summary out, so the reader is used up after this call.
    return std::move(s.summary);
}

Summary Summarise(std::istream& in) {
    std::vector<Row> rows;
    Reader reader([&rows](const Row& row) { rows.push_back(row); });
    char buffer[1 << 16];
    // The last read usually comes up short and fails although it delivered bytes; gcount lets
    // those through, and the next read, with none, ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        reader.Feed(buffer, static_cast<std::size_t>(in.gcount()));
    }
    Summary summary = reader.Finish();
    // Gathers all the rows in memory, so a caller with a very long log does better with a Reader
    // and a sink of its own.
    summary.rows = std::move(rows);
    return summary;
}

}  // namespace fernix::cli::logreport
