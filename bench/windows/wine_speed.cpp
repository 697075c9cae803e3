// Throughput of the buffer operations on every kernel path this CPU runs,
// for the Windows builds, where Google Benchmark is not cross-built. The
// program links the same objects as fernix.dll. Rows are interleaved and
// each stands by its best of several runs, so a busy moment of the machine
// (or of Wine) does not decide a row. One line per row:
//   <operation> <path> <MB/s>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fernix.h"
#include "seed/seed_dispatch.hpp"

namespace {

using fernix::seed::KernelPath;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kBufferBytes = 1 << 20;
constexpr int kRuns = 7;
constexpr double kRunSeconds = 0.05;

enum class Operation { kEcbEncrypt, kEcbDecrypt, kCbcEncrypt, kCbcDecrypt };

const char* Name(Operation op) {
    switch (op) {
        case Operation::kEcbEncrypt: return "SeedEncrypt";
        case Operation::kEcbDecrypt: return "SeedDecrypt";
        case Operation::kCbcEncrypt: return "SeedCBCEncrypt";
        case Operation::kCbcDecrypt: return "SeedCBCDecrypt";
    }
    return "?";
}

struct Row {
    Operation op;
    KernelPath path;
    double best = 0;  // MB/s
};

std::int32_t Run(Operation op, unsigned char* buffer, const std::uint32_t* keys, const unsigned char* iv) {
    switch (op) {
        case Operation::kEcbEncrypt: return SeedEncrypt(buffer, buffer, kBufferBytes, keys);
        case Operation::kEcbDecrypt: return SeedDecrypt(buffer, buffer, kBufferBytes, keys);
        case Operation::kCbcEncrypt: return SeedCBCEncrypt(buffer, buffer, kBufferBytes, keys, iv);
        case Operation::kCbcDecrypt: return SeedCBCDecrypt(buffer, buffer, kBufferBytes, keys, iv);
    }
    return 0;
}

// Passes over the buffer for at least kRunSeconds; MB/s of that run.
double Measure(const Row& row, unsigned char* buffer, const std::uint32_t* keys, const unsigned char* iv) {
    fernix::seed::ForceKernelPath(row.path);
    long long bytes = 0;
    const Clock::time_point start = Clock::now();
    std::chrono::duration<double> elapsed{};
    do {
        if (Run(row.op, buffer, keys, iv) != kBufferBytes) return 0;
        bytes += kBufferBytes;
        elapsed = Clock::now() - start;
    } while (elapsed.count() < kRunSeconds);
    return static_cast<double>(bytes) / 1e6 / elapsed.count();
}

}  // namespace

int main() {
    std::vector<unsigned char> buffer(kBufferBytes);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 131 + 7);
    unsigned char key[16], iv[16];
    for (int i = 0; i < 16; ++i) key[i] = iv[i] = static_cast<unsigned char>(i * 29 + 1);
    std::uint32_t keys[32];
    SeedEncRoundKey(keys, key);

    std::vector<Row> rows;
    for (Operation op : {Operation::kEcbEncrypt, Operation::kEcbDecrypt, Operation::kCbcEncrypt,
                         Operation::kCbcDecrypt}) {
        for (KernelPath path : fernix::seed::kAllKernelPaths) {
            // CBC encryption chains block to block: it runs on no kernel.
            if (op == Operation::kCbcEncrypt && path != KernelPath::kScalar) continue;
            if (fernix::seed::KernelPathSupported(path)) rows.push_back({op, path});
        }
    }
    for (int run = 0; run < kRuns; ++run) {
        for (Row& row : rows) row.best = std::max(row.best, Measure(row, buffer.data(), keys, iv));
    }
    for (const Row& row : rows) {
        if (row.best == 0) {
            std::fprintf(stderr, "%s on %s returned the wrong length\n", Name(row.op),
                         fernix::seed::KernelPathName(row.path));
            return 1;
        }
        std::printf("%s %s %.0f\n", Name(row.op), fernix::seed::KernelPathName(row.path), row.best);
    }
    return 0;
}
