// `fernix log`'s reader on a day of 1.7 million lines (about 100 MB, the
// library's own line layout, one call in twenty failing), fed in 64 KiB
// pieces as the tool reads a file: once with one caller (calls one after
// another), once with 16 callers whose lines interleave at random. Each
// row times the reader and, in the same iteration, a bare count of the
// same bytes' line feeds (memchr); the counters give the ratio to that
// count (vs_line_count) and, on the 16-caller row, to the one-caller
// reader timed in the same iteration (vs_one_caller).
//
// FERNIX_LOG_BENCH_DIR=DIR also writes the two days as DIR/one/log/... and
// DIR/sixteen/log/fernix20261225.log, for measuring the tool's resident
// memory: /usr/bin/time -v fernix log 20261225 --dir DIR/sixteen.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cli/log_report.hpp"
#include "log/log_line.hpp"

namespace {

constexpr std::size_t kDayLines = 1700000;
constexpr std::size_t kPiece = 1 << 16;
constexpr long kDaySeconds = 86400;

std::string Line(long second, const char* tag, const char* text) {
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 25;
    when.tm_hour = static_cast<int>(second / 3600);
    when.tm_min = static_cast<int>(second / 60 % 60);
    when.tm_sec = static_cast<int>(second % 60);
    char line[fernix::log::kMaxLineLength];
    return std::string(line, fernix::log::BuildLine(when, tag, text, line));
}

// The lines of one call, without time stamps yet: tag and text.
struct CallLine {
    const char* tag;
    const char* text;
};

std::vector<CallLine> Call(std::size_t number) {
    std::vector<CallLine> lines = {{"RUVO IP", "10.20.30.40"},
                                   {"FernixSend", "SSLOpenServer OK"},
                                   {"ENQ : ", "\x05"},
                                   {"SEND DATA", "\x02PAY 10.00 ACCOUNT 0012345678 BRANCH 042\x03"}};
    if (number % 20 == 0) {
        lines.push_back({"FernixSend", "SSLRead error"});
    } else {
        lines.push_back({"RECV DATA", "\x02" "APPROVED 42 AUTH 778899 BALANCE 1234.56\x03"});
        lines.push_back({"FernixSend", "Close OK"});
    }
    return lines;
}

// callers calls at a time, each caller's calls one after another; the next
// line comes from a caller drawn at random.
std::string Day(std::size_t callers) {
    std::mt19937 random(42);
    std::vector<std::vector<CallLine>> current(callers);
    std::vector<std::size_t> next(callers, 0);
    std::size_t calls = 0;
    std::string log;
    log.reserve(kDayLines * 64);
    for (std::size_t line = 0; line < kDayLines; ++line) {
        const std::size_t caller = callers == 1 ? 0 : random() % callers;
        if (next[caller] == current[caller].size()) {
            current[caller] = Call(calls++);
            next[caller] = 0;
        }
        const CallLine& it = current[caller][next[caller]++];
        log += Line(static_cast<long>(line * kDaySeconds / kDayLines), it.tag, it.text);
    }
    return log;
}

const std::string& OneCallerDay() {
    static const std::string day = Day(1);
    return day;
}

const std::string& SixteenCallerDay() {
    static const std::string day = Day(16);
    return day;
}

void WriteDays() {
    const char* dir = std::getenv("FERNIX_LOG_BENCH_DIR");
    if (dir == nullptr) return;
    for (const auto& [name, day] : {std::pair{"one", &OneCallerDay()}, std::pair{"sixteen", &SixteenCallerDay()}}) {
        const std::filesystem::path log_dir = std::filesystem::path(dir) / name / "log";
        std::filesystem::create_directories(log_dir);
        std::ofstream(log_dir / "fernix20261225.log", std::ios::binary) << *day;
    }
}

double ReadSeconds(const std::string& log, std::size_t* rows) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t count = 0;
    fernix::cli::logreport::Reader reader([&count](const fernix::cli::logreport::Row&) { ++count; });
    for (std::size_t at = 0; at < log.size(); at += kPiece) reader.Feed(log.data() + at, std::min(kPiece, log.size() - at));
    const fernix::cli::logreport::Summary summary = reader.Finish();
    benchmark::DoNotOptimize(summary.exchanges);
    *rows = count;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double CountSeconds(const std::string& log, std::size_t* lines) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t count = 0;
    for (const char* at = log.data(); (at = static_cast<const char*>(std::memchr(at, '\n', log.data() + log.size() - at))) != nullptr; ++at) {
        ++count;
    }
    benchmark::DoNotOptimize(count);
    *lines = count;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Report(benchmark::State& state, const std::string& log, double read, double count, std::size_t lines) {
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["MB"] = static_cast<double>(log.size()) / 1e6;
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.counters["vs_line_count"] = read / count;
}

void BM_LogOneCaller(benchmark::State& state) {
    WriteDays();
    const std::string& log = OneCallerDay();
    double read = 0, count = 0;
    std::size_t rows = 0, lines = 0;
    for (auto _ : state) {
        const double seconds = ReadSeconds(log, &rows);
        read += seconds;
        count += CountSeconds(log, &lines);
        state.SetIterationTime(seconds);
    }
    Report(state, log, read, count, lines);
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_LogOneCaller)->Name("log/day_1.7M_lines_one_caller")->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LogSixteenCallers(benchmark::State& state) {
    const std::string& log = SixteenCallerDay();
    const std::string& one = OneCallerDay();
    double read = 0, count = 0, one_read = 0;
    std::size_t rows = 0, lines = 0, one_rows = 0;
    for (auto _ : state) {
        const double seconds = ReadSeconds(log, &rows);
        read += seconds;
        count += CountSeconds(log, &lines);
        one_read += ReadSeconds(one, &one_rows);
        state.SetIterationTime(seconds);
    }
    Report(state, log, read, count, lines);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["vs_one_caller"] = read / one_read;
}
BENCHMARK(BM_LogSixteenCallers)->Name("log/day_1.7M_lines_16_callers")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
