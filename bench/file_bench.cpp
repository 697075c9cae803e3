// Encrypting and decrypting a 64 MiB file, beside two in-memory baselines
// on the same bytes in the same run: SeedEncryptBlock/SeedDecryptBlock one
// block at a time (the body cipher without any file), and OpenSSL's
// standard SEED-ECB over the whole buffer in one call. The file rows run
// once per kernel path. Each carries its ratios as the counters vs_block and
// vs_openssl, and a table of the rates is printed when the program ends.
//
// The files live in $FERNIX_BENCH_DIR, else in /dev/shm where it exists (a
// memory file system: the page cache without a disk's write-back), else in
// the temporary directory; the table says which. Each run writes a fresh
// output: the previous run's output is removed outside the timed part.
//
// The output rows set the committed replacement of an output (a temporary
// file, synced, renamed over the earlier output) against writing the output
// in place as "wb" does, in the same loop, pass by pass: 64 MiB over an
// earlier output, and 1,000 files of 1 KiB, in /dev/shm and in a directory
// on a disk ($FERNIX_BENCH_DISK_DIR, else /var/tmp), where the sync counts.
// Each pass starts with nothing left to write back.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fernix.h"
#include "openssl_seed.hpp"
#include "platform/output_file.hpp"
#include "seed/seed_block.hpp"
#include "seed/seed_dispatch.hpp"

namespace {

namespace fs = std::filesystem;
using fernix::seed::KernelPath;

constexpr std::size_t kFileSize = std::size_t{64} << 20;
const unsigned char kKey[16] = {0x28, 0xDB, 0xC3, 0xBC, 0x49, 0xFF, 0xD8, 0x7D,
                                0xCF, 0xA5, 0x09, 0xB1, 0x1D, 0x42, 0x2B, 0xE7};

std::vector<unsigned char> Plain() {
    std::vector<unsigned char> v(kFileSize);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
    return v;
}

fs::path BenchDirectory() {
    if (const char* chosen = std::getenv("FERNIX_BENCH_DIR"); chosen != nullptr && *chosen != '\0') return chosen;
    std::error_code ignored;
    if (fs::is_directory("/dev/shm", ignored)) return "/dev/shm";
    return fs::temp_directory_path();
}

// The files of the run in a directory of their own, made on first use and
// removed at exit: the plain file, its encryption and the key file.
class Workspace {
public:
    static const Workspace& Get() {
        static const Workspace workspace;
        return workspace;
    }
    ~Workspace() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string File(const char* name) const { return (dir_ / name).string(); }

private:
    Workspace() : dir_(BenchDirectory() / ("fernix-file-bench-" + std::to_string(getpid()))) {
        fs::create_directories(dir_);
        const std::vector<unsigned char> plain = Plain();
        std::ofstream(File("plain"), std::ios::binary)
            .write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
        std::ofstream(File("key"), std::ios::binary).write(reinterpret_cast<const char*>(kKey), sizeof kKey);
        SeedEncryptFile(File("plain").c_str(), File("encrypted").c_str(), File("key").c_str(), 0);
    }
    fs::path dir_;
};

enum class Direction { kEncrypt, kDecrypt };

// The best rate of a row over its passes of 64 MiB (the library's estimation
// runs included), on the wall clock. Every row, file or baseline, is judged
// by its fastest pass: noise on a shared machine only ever slows one down.
struct Throughput {
    double best = 0;
    void Add(std::chrono::steady_clock::duration elapsed) {
        const double seconds = std::chrono::duration<double>(elapsed).count();
        if (seconds > 0) best = std::max(best, static_cast<double>(kFileSize) / seconds);
    }
    double Rate() const { return best; }
};

Throughput g_block[2];
Throughput g_openssl[2];
std::map<std::string, Throughput> g_file[2];  // by kernel path

void BlockInMemory(benchmark::State& state, Direction direction) {
    std::vector<unsigned char> data = Plain();
    std::uint32_t rk[32];
    SeedEncRoundKey(rk, kKey);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t offset = 0; offset < data.size(); offset += 16) {
            if (direction == Direction::kEncrypt) {
                fernix::SeedEncryptBlock(data.data() + offset, rk);
            } else {
                fernix::SeedDecryptBlock(data.data() + offset, rk);
            }
        }
        benchmark::ClobberMemory();
        g_block[static_cast<int>(direction)].Add(std::chrono::steady_clock::now() - start);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileSize));
}

void OpenSslInMemory(benchmark::State& state, Direction direction) {
    fernix_bench::OpenSslSeed seed("SEED-ECB", direction == Direction::kEncrypt, kKey, nullptr);
    if (!seed.ready()) {
        state.SkipWithError("OpenSSL SEED unavailable (legacy provider not loaded?)");
        return;
    }
    const std::vector<unsigned char> in = Plain();
    std::vector<unsigned char> out(in.size());
    std::int64_t iterations = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!seed.Update(in.data(), out.data(), in.size())) {
            state.SkipWithError("OpenSSL SEED failed");
            break;
        }
        benchmark::ClobberMemory();
        g_openssl[static_cast<int>(direction)].Add(std::chrono::steady_clock::now() - start);
        ++iterations;
    }
    state.SetBytesProcessed(iterations * static_cast<std::int64_t>(kFileSize));
}

// As a rate counter the library divides by the row's time: the value
// becomes the row's bytes per second over the baseline's.
void RatioCounter(benchmark::State& state, const char* name, std::int64_t iterations, const Throughput& baseline) {
    if (baseline.Rate() > 0) {
        state.counters[name] = benchmark::Counter(static_cast<double>(iterations) * kFileSize / baseline.Rate(),
                                                  benchmark::Counter::kIsRate);
    }
}

void FileOnDisk(benchmark::State& state, Direction direction, KernelPath path) {
    const KernelPath previous = fernix::seed::ActiveKernelPath();
    fernix::seed::ForceKernelPath(path);
    const Workspace& files = Workspace::Get();
    const std::string in = files.File(direction == Direction::kEncrypt ? "plain" : "encrypted");
    const std::string out = files.File(direction == Direction::kEncrypt ? "encrypted.out" : "decrypted.out");
    const std::string key = files.File("key");
    const auto operation = direction == Direction::kEncrypt ? SeedEncryptFile : SeedDecryptFile;

    const std::string path_name = fernix::seed::KernelPathName(path);
    Throughput& total = g_file[static_cast<int>(direction)][path_name];
    std::int64_t iterations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ignored;
        fs::remove(out, ignored);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t result = operation(in.c_str(), out.c_str(), key.c_str(), 0);
        total.Add(std::chrono::steady_clock::now() - start);
        if (result != 1) {
            state.SkipWithError("the file operation failed");
            break;
        }
        ++iterations;
    }
    fernix::seed::ForceKernelPath(previous);

    state.SetBytesProcessed(iterations * static_cast<std::int64_t>(kFileSize));
    state.SetLabel(path_name);
    RatioCounter(state, "vs_block", iterations, g_block[static_cast<int>(direction)]);
    RatioCounter(state, "vs_openssl", iterations, g_openssl[static_cast<int>(direction)]);
}

fs::path DiskDirectory() {
    if (const char* chosen = std::getenv("FERNIX_BENCH_DISK_DIR"); chosen != nullptr && *chosen != '\0') return chosen;
    return "/var/tmp";
}

// Best seconds of each way of writing an output, over the passes of a row.
struct OutputTimes {
    double replaced = 0, in_place = 0;
    static void Keep(double* best, double seconds) {
        if (*best == 0 || seconds < *best) *best = seconds;
    }
};

std::map<std::string, OutputTimes> g_outputs;  // by row

// A directory of the row's own under `base`, removed when the row ends.
class RowDirectory {
public:
    explicit RowDirectory(const fs::path& base)
        : dir_(base / ("fernix-output-bench-" + std::to_string(getpid()))) {
        fs::create_directories(dir_);
        std::ofstream(File("key"), std::ios::binary).write(reinterpret_cast<const char*>(kKey), sizeof kKey);
    }
    ~RowDirectory() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string File(const std::string& name) const { return (dir_ / name).string(); }

private:
    fs::path dir_;
};

void WriteFile(const std::string& path, const unsigned char* data, std::size_t size) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// One pass in each way, alternating which goes first, so that drift on a
// shared machine falls on both alike. `files` outputs of `size` bytes each,
// every one over an earlier output of the same name.
void OutputWays(benchmark::State& state, const std::string& row, const fs::path& base, std::size_t size, int files) {
    RowDirectory dir(base);
    const std::vector<unsigned char> plain = Plain();
    WriteFile(dir.File("plain"), plain.data(), size);
    std::vector<std::string> outputs;
    for (int i = 0; i < files; ++i) outputs.push_back(dir.File("out" + std::to_string(i) + ".enc"));
    const std::string in = dir.File("plain"), key = dir.File("key");
    auto pass = [&](bool in_place) {
        // Outside the time: what the previous pass left for the disk, so
        // that neither way pays for the other's write-back.
        ::sync();
        fernix::platform::ForceOutputsInPlace(in_place);
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
        for (const std::string& out : outputs) ok = SeedEncryptFile(in.c_str(), out.c_str(), key.c_str(), 0) == 1 && ok;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        fernix::platform::ForceOutputsInPlace(false);
        return ok ? seconds : -1.0;
    };
    (void)pass(true);  // the earlier outputs
    OutputTimes& times = g_outputs[row];
    bool first_in_place = false;
    for (auto _ : state) {
        double seconds[2];
        for (int k = 0; k < 2; ++k) {
            const bool in_place = (k == 0) == first_in_place;
            seconds[in_place ? 1 : 0] = pass(in_place);
        }
        first_in_place = !first_in_place;
        if (seconds[0] < 0 || seconds[1] < 0) {
            state.SkipWithError("the file operation failed");
            break;
        }
        OutputTimes::Keep(&times.replaced, seconds[0]);
        OutputTimes::Keep(&times.in_place, seconds[1]);
    }
    if (times.in_place > 0) {
        state.counters["replaced_ms"] = times.replaced * 1e3;
        state.counters["in_place_ms"] = times.in_place * 1e3;
        state.counters["replaced_vs_in_place"] = times.replaced / times.in_place;
    }
    state.SetLabel(base.string());
}

std::string Ratio(double rate, double baseline) {
    char text[16] = "n/a";
    if (baseline > 0) std::snprintf(text, sizeof text, "%.2f", rate / baseline);
    return text;
}

// Printed once the benchmarks are done, after the program's own summary.
struct Summary {
    ~Summary() {
        PrintFiles();
        PrintOutputs();
        std::fflush(stdout);
    }
    static void PrintFiles() {
        if (g_file[0].empty() && g_file[1].empty()) return;
        std::printf("\nFile of 64 MiB in %s, a fresh output each run, against the same bytes in memory\n"
                    "in the same run (MB/s, the fastest pass of each row): the block function one block\n"
                    "at a time, and OpenSSL's SEED-ECB in one call\n",
                    BenchDirectory().string().c_str());
        std::printf("%-16s %-8s %9s %9s %8s %9s %10s\n", "operation", "path", "file", "block", "vs block",
                    "OpenSSL", "vs OpenSSL");
        const char* names[] = {"SeedEncryptFile", "SeedDecryptFile"};
        for (int d = 0; d < 2; ++d) {
            const double block = g_block[d].Rate();
            const double openssl = g_openssl[d].Rate();
            for (const auto& [path, total] : g_file[d]) {
                std::printf("%-16s %-8s %9.1f %9.1f %8s %9.1f %10s\n", names[d], path.c_str(), total.Rate() / 1e6,
                            block / 1e6, Ratio(total.Rate(), block).c_str(), openssl / 1e6,
                            Ratio(total.Rate(), openssl).c_str());
            }
        }
    }
    static void PrintOutputs() {
        if (!g_outputs.empty()) {
            std::printf("\nOutputs replaced when the call succeeds (temporary file, sync, rename) against\n"
                        "writing in place as \"wb\" does, over earlier outputs, in the same run (ms, best pass)\n");
            std::printf("%-44s %10s %10s %9s\n", "row", "replaced", "in place", "ratio");
            for (const auto& [row, times] : g_outputs) {
                std::printf("%-44s %10.2f %10.2f %9.3f\n", row.c_str(), times.replaced * 1e3, times.in_place * 1e3,
                            times.in_place > 0 ? times.replaced / times.in_place : 0.0);
            }
        }
    }
} g_summary;

// Registered before the program's own rows run; the baselines first, so
// every file row finds its baseline's rate.
const bool g_registered = [] {
    benchmark::RegisterBenchmark("block/openssl/SEED-ECB-encrypt/64MiB", OpenSslInMemory, Direction::kEncrypt)
        ->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("block/openssl/SEED-ECB-decrypt/64MiB", OpenSslInMemory, Direction::kDecrypt)
        ->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("block/SeedEncryptBlock/64MiB", BlockInMemory, Direction::kEncrypt)
        ->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("block/SeedDecryptBlock/64MiB", BlockInMemory, Direction::kDecrypt)
        ->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
    for (KernelPath path : fernix::seed::kAllKernelPaths) {
        if (!fernix::seed::KernelPathSupported(path)) continue;
        const std::string suffix = std::string("/64MiB/") + fernix::seed::KernelPathName(path);
        benchmark::RegisterBenchmark(("file/SeedEncryptFile" + suffix).c_str(), FileOnDisk, Direction::kEncrypt, path)
            ->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("file/SeedDecryptFile" + suffix).c_str(), FileOnDisk, Direction::kDecrypt, path)
            ->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
    }
    for (const fs::path& base : {fs::path("/dev/shm"), DiskDirectory()}) {
        std::error_code missing;
        if (!fs::is_directory(base, missing)) continue;
        const std::string large = "output/64MiB" + base.string(), small = "output/1000x1KiB" + base.string();
        // More passes for the large file: a disk shared with other work
        // moves single passes by tens of milliseconds.
        benchmark::RegisterBenchmark(large.c_str(), OutputWays, large, base, kFileSize, 1)
            ->UseRealTime()->MinTime(10.0)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(small.c_str(), OutputWays, small, base, std::size_t{1024}, 1000)
            ->UseRealTime()->MinTime(4.0)->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
