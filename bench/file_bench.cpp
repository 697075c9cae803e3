// Encrypting and decrypting a 64 MiB file, beside SeedEncryptBlock and
// SeedDecryptBlock on the same bytes in memory in the same run. The file
// rows run once per kernel path; on the scalar path they use the same block
// code as the baseline, so their ratio is the cost of streaming. Each file
// row carries that ratio as the counter vs_block, and a table of the rates
// is printed when the program ends.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fernix.h"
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
    Workspace() : dir_(fs::temp_directory_path() / ("fernix-file-bench-" + std::to_string(getpid()))) {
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

// Bytes and seconds of every run of a row (the library's estimation runs
// included), on the wall clock as the rows are timed (UseRealTime).
struct Throughput {
    double bytes = 0;
    double seconds = 0;
    double Rate() const { return seconds > 0 ? bytes / seconds : 0; }
};

Throughput g_block[2];
std::map<std::string, Throughput> g_file[2];  // by kernel path

class LoopClock {
public:
    explicit LoopClock(Throughput& total) : total_(total), start_(std::chrono::steady_clock::now()) {}
    void Stop(std::int64_t iterations) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        total_.bytes += static_cast<double>(iterations) * kFileSize;
        total_.seconds += elapsed.count();
    }

private:
    Throughput& total_;
    std::chrono::steady_clock::time_point start_;
};

void BlockInMemory(benchmark::State& state, Direction direction) {
    std::vector<unsigned char> data = Plain();
    std::uint32_t rk[32];
    SeedEncRoundKey(rk, kKey);
    std::int64_t iterations = 0;
    LoopClock clock(g_block[static_cast<int>(direction)]);
    for (auto _ : state) {
        for (std::size_t offset = 0; offset < data.size(); offset += 16) {
            if (direction == Direction::kEncrypt) {
                fernix::SeedEncryptBlock(data.data() + offset, rk);
            } else {
                fernix::SeedDecryptBlock(data.data() + offset, rk);
            }
        }
        benchmark::ClobberMemory();
        ++iterations;
    }
    clock.Stop(iterations);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileSize));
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
    std::int64_t iterations = 0;
    LoopClock clock(g_file[static_cast<int>(direction)][path_name]);
    for (auto _ : state) {
        if (operation(in.c_str(), out.c_str(), key.c_str(), 0) != 1) {
            state.SkipWithError("the file operation failed");
            break;
        }
        ++iterations;
    }
    clock.Stop(iterations);
    fernix::seed::ForceKernelPath(previous);

    state.SetBytesProcessed(iterations * static_cast<std::int64_t>(kFileSize));
    state.SetLabel(path_name);
    // As a rate counter the library divides by this row's time: the value
    // becomes the row's bytes per second over the baseline's.
    const double block = g_block[static_cast<int>(direction)].Rate();
    if (block > 0) {
        state.counters["vs_block"] =
            benchmark::Counter(static_cast<double>(iterations) * kFileSize / block, benchmark::Counter::kIsRate);
    }
}

// Printed once the benchmarks are done, after the program's own summary.
struct Summary {
    ~Summary() {
        if (g_file[0].empty() && g_file[1].empty()) return;
        std::printf("\nFile of 64 MiB against the block function on the same bytes in memory, same run\n"
                    "(MB/s over every run of each row)\n");
        std::printf("%-16s %-8s %10s %10s %7s\n", "operation", "path", "file", "block", "ratio");
        const char* names[] = {"SeedEncryptFile", "SeedDecryptFile"};
        for (int d = 0; d < 2; ++d) {
            const double block = g_block[d].Rate();
            for (const auto& [path, total] : g_file[d]) {
                std::printf("%-16s %-8s %10.1f %10.1f %7.2f\n", names[d], path.c_str(), total.Rate() / 1e6,
                            block / 1e6, block > 0 ? total.Rate() / block : 0.0);
            }
        }
        std::fflush(stdout);
    }
} g_summary;

// Registered before the program's own rows run; the baselines first, so
// every file row finds its baseline's rate.
const bool g_registered = [] {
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
    return true;
}();

}  // namespace
