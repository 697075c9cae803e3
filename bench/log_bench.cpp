// `fernix log`'s reading of a day's log of 100,000 lines (the library's
// own line layout: calls one after another, every tenth pair of calls in
// step, one in twenty failing), beside the bare cost of splitting the same
// bytes into lines with std::getline, timed in the same iteration. The row
// carries the ratio as the counter vs_getline and its rate as lines/s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "cli/log_report.hpp"
#include "log/log_line.hpp"

namespace {

// A floor, not an exact count: DayLog adds calls in whole pairs and stops at the first total that
// reaches it.
constexpr std::size_t kLines = 100000;

std::string Line(std::tm& when, const char* tag, const char* text) {
    char line[fernix::log::kMaxLineLength];
    // BuildLine fills the buffer before the string is constructed, and its return value sets how
    // many bytes are copied, so no terminator is relied on.
    return std::string(line, fernix::log::BuildLine(when, tag, text, line));
}

std::vector<std::string> Call(std::tm& when, bool fails) {
    std::vector<std::string> lines = {Line(when, "RUVO IP", "10.20.30.40"), Line(when, "FernixSend", "SSLOpenServer OK"),
                                      Line(when, "ENQ : ", "\x05"), Line(when, "SEND DATA", "\x02PAY 10.00\x03")};
    if (fails) {
        lines.push_back(Line(when, "FernixSend", "SSLRead error"));
    } else {
        // The literal is split because a hex escape takes every hex digit after it: unsplit, the A
        // of APPROVED would join \x02.
        lines.push_back(Line(when, "RECV DATA", "\x02" "APPROVED 42\x03"));
        lines.push_back(Line(when, "FernixSend", "Close OK"));
    }
    return lines;
}

std::string DayLog() {
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 25;
    when.tm_hour = 8;
    std::string log;
    std::size_t lines = 0;
    // Ten pairs give 119 lines, as one call of the twenty fails and has 5 lines instead of 6.
    // After 840 pairs the total is 99,960, and four more end the loop at 100,007.
    for (std::size_t call = 0; lines < kLines; call += 2) {
        when.tm_sec = static_cast<int>(call % 60);
        // Both calls of a pair share this time; call 130 gives minute 2, second 10.
        when.tm_min = static_cast<int>(call / 60 % 60);
        const std::vector<std::string> a = Call(when, call % 20 == 0);
        const std::vector<std::string> b = Call(when, false);
        // call is even, so this takes one pair in five, including every pair with a failing call.
        if (call % 10 == 0) {
            // The lists can differ in length (5 against 6), so the loop runs to the longer one.
            for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
                if (i < a.size()) log += a[i];
                if (i < b.size()) log += b[i];
            }
        } else {
            for (const std::string& line : a) log += line;
            for (const std::string& line : b) log += line;
        }
        lines += a.size() + b.size();
    }
    return log;
}

void BM_LogReport(benchmark::State& state) {
    const std::string log = DayLog();
    std::size_t lines = 0;
    double summarise_seconds = 0, getline_seconds = 0;
    for (auto _ : state) {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        // Copying the log into a stream is timed here and again for the baseline, so both sides
        // carry that cost.
        std::istringstream in(log);
        const fernix::cli::logreport::Summary summary = fernix::cli::logreport::Summarise(in);
        benchmark::DoNotOptimize(summary.rows.data());
        const auto middle = Clock::now();
        std::istringstream baseline(log);
        std::string line;
        // Reset on each pass, so the counters below see the lines of one pass.
        lines = 0;
        while (std::getline(baseline, line)) ++lines;
        benchmark::DoNotOptimize(lines);
        const auto end = Clock::now();
        const double seconds = std::chrono::duration<double>(middle - start).count();
        summarise_seconds += seconds;
        getline_seconds += std::chrono::duration<double>(end - middle).count();
        // Only the summarising time is reported; the getline pass stays out of the row's time.
        state.SetIterationTime(seconds);
    }
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    // Ratio of the totals over all iterations; 3 would mean summarising takes three times as long
    // as splitting.
    state.counters["vs_getline"] = summarise_seconds / getline_seconds;
}
BENCHMARK(BM_LogReport)->Name("log/summarise_100000_lines")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
