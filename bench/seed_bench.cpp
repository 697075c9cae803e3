// Throughput of the cipher's buffer operations and key schedule, each row
// beside OpenSSL 3's standard SEED measured in the same run. The fernix
// rows run once per kernel path this CPU supports. After the usual output a
// table pairs every fernix row with its OpenSSL row and prints the ratio.
// Bulk rows run in four buffer layouts: in place, and the destination 16,
// 64 and 4096+16 bytes past the end of the source (two allocations in a
// row are 16 past; 4096 apart, loads and stores of one 4 KiB page offset
// compete in the CPU's memory ordering).
//
// OpenSSL's SEED is a baseline only: it computes the standard cipher, not
// this library's, so only speeds are compared.
#define OPENSSL_SUPPRESS_DEPRECATED  // SEED_set_key: the only key-schedule-only entry
#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/seed.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fernix.h"
#include "openssl_seed.hpp"
#include "seed/seed_dispatch.hpp"

namespace {

using fernix::seed::KernelPath;

using FernixOp = std::int32_t(FERNIX_CALL*)(const unsigned char*, unsigned char*, std::int32_t,
                                           const std::uint32_t*, const unsigned char*);

std::int32_t FERNIX_CALL Ecb(const unsigned char* s, unsigned char* d, std::int32_t n, const std::uint32_t* rk,
                             const unsigned char*) {
    return SeedEncrypt(s, d, n, rk);
}
std::int32_t FERNIX_CALL EcbInverse(const unsigned char* s, unsigned char* d, std::int32_t n,
                                    const std::uint32_t* rk, const unsigned char*) {
    return SeedDecrypt(s, d, n, rk);
}

struct Operation {
    const char* name;
    FernixOp fernix;
    const char* openssl_cipher;
    bool openssl_encrypt;
};

constexpr Operation kOperations[] = {
    {"SeedEncrypt", Ecb, "SEED-ECB", true},
    {"SeedDecrypt", EcbInverse, "SEED-ECB", false},
    {"SeedCBCEncrypt", SeedCBCEncrypt, "SEED-CBC", true},
    {"SeedCBCDecrypt", SeedCBCDecrypt, "SEED-CBC", false},
};

constexpr std::int64_t kSizes[] = {16, 256, 16 << 10, 1 << 20};
constexpr std::int64_t kLayoutSizesFrom = 16 << 10;

// Where the destination lies: the source itself, or this many bytes past
// the source's end.
struct Layout {
    const char* name;
    bool in_place;
    std::size_t gap;
};

constexpr Layout kApart64{"apart64", false, 64};
constexpr Layout kLayouts[] = {{"inplace", true, 0}, {"apart16", false, 16}, kApart64, {"apart4112", false, 4112}};
constexpr char kKeySchedule[] = "SeedEncRoundKey";
constexpr char kKernelCheck[] = "KernelCheck";

const unsigned char kKey[16] = {0x28, 0xDB, 0xC3, 0xBC, 0x49, 0xFF, 0xD8, 0x7D,
                                0xCF, 0xA5, 0x09, 0xB1, 0x1D, 0x42, 0x2B, 0xE7};
const unsigned char kIv[16] = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78,
                               0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};

// Source and destination of one row in one page-aligned allocation.
class Buffers {
public:
    Buffers(std::int64_t size, const Layout& layout)
        : size_(static_cast<std::size_t>(size)),
          storage_(size_ + (layout.in_place ? 0 : size_ + layout.gap) + kPage) {
        const auto base = reinterpret_cast<std::uintptr_t>(storage_.data());
        in_ = storage_.data() + ((kPage - base % kPage) % kPage);
        out_ = layout.in_place ? in_ : in_ + size_ + layout.gap;
        for (std::size_t i = 0; i < size_; ++i) in_[i] = static_cast<unsigned char>(i * 131 + 7);
    }
    unsigned char* in() const { return in_; }
    unsigned char* out() const { return out_; }

private:
    static constexpr std::size_t kPage = 4096;
    std::size_t size_;
    std::vector<unsigned char> storage_;
    unsigned char* in_;
    unsigned char* out_;
};

// One row of the summary: which operation and size, and the two rates.
struct RowKey {
    std::string operation;
    std::int64_t size;  // 0 for the key schedule
    std::string layout;
    bool operator<(const RowKey& o) const {
        if (operation != o.operation) return operation < o.operation;
        return size != o.size ? size < o.size : layout < o.layout;
    }
};

struct Rates {
    std::map<std::string, double> fernix_by_path;  // per second: bytes, or keys for the key schedule
    double openssl = 0;
};

std::map<std::string, RowKey> g_row_of_benchmark;
std::map<RowKey, Rates> g_rates;
std::map<std::string, bool> g_is_openssl;
std::map<std::string, std::string> g_path_of_benchmark;

// Makes `path` the active kernel path for the benchmark's run.
class ForcedPath {
public:
    explicit ForcedPath(KernelPath path) : previous_(fernix::seed::ActiveKernelPath()) {
        fernix::seed::ForceKernelPath(path);
    }
    ~ForcedPath() { fernix::seed::ForceKernelPath(previous_); }
    ForcedPath(const ForcedPath&) = delete;
    ForcedPath& operator=(const ForcedPath&) = delete;

private:
    KernelPath previous_;
};

void FernixBuffer(benchmark::State& state, const Operation& op, std::int64_t size, const Layout& layout,
                  KernelPath path) {
    ForcedPath forced(path);
    std::uint32_t rk[32];
    SeedEncRoundKey(rk, kKey);
    const Buffers buffers(size, layout);
    for (auto _ : state) {
        benchmark::DoNotOptimize(op.fernix(buffers.in(), buffers.out(), static_cast<std::int32_t>(size), rk, kIv));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.SetLabel(fernix::seed::KernelPathName(fernix::seed::ActiveKernelPath()));
}

void OpenSslBuffer(benchmark::State& state, const Operation& op, std::int64_t size, const Layout& layout) {
    fernix_bench::OpenSslSeed seed(op.openssl_cipher, op.openssl_encrypt, kKey, kIv);
    if (!seed.ready()) {
        state.SkipWithError("OpenSSL SEED unavailable (legacy provider not loaded?)");
        return;
    }
    const Buffers buffers(size, layout);
    std::int64_t iterations = 0;
    for (auto _ : state) {
        if (!seed.Update(buffers.in(), buffers.out(), static_cast<std::size_t>(size))) {
            state.SkipWithError("OpenSSL SEED failed");
            break;
        }
        benchmark::ClobberMemory();
        ++iterations;
    }
    state.SetBytesProcessed(iterations * size);
}

// The known-answer check the first use of the dispatch runs on each path,
// widest first, until one passes: a one-time cost per process.
void FernixKernelCheck(benchmark::State& state, KernelPath path) {
    for (auto _ : state) benchmark::DoNotOptimize(fernix::seed::KernelPathPassesCheck(path));
    state.SetItemsProcessed(state.iterations());
}

void FernixKeySchedule(benchmark::State& state, KernelPath path) {
    ForcedPath forced(path);
    std::uint32_t rk[32];
    for (auto _ : state) {
        SeedEncRoundKey(rk, kKey);
        benchmark::DoNotOptimize(rk);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(fernix::seed::KernelPathName(fernix::seed::ActiveKernelPath()));
}

void OpenSslKeySchedule(benchmark::State& state) {
    SEED_KEY_SCHEDULE ks;
    for (auto _ : state) {
        SEED_set_key(kKey, &ks);
        benchmark::DoNotOptimize(ks);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void Register(const std::string& name, RowKey row, bool openssl, const std::string& path,
              const std::function<void(benchmark::State&)>& fn) {
    // The machine may be shared: each row runs nine short times, interleaved
    // with the other rows, and its fastest run stands for it. Noise only
    // ever slows a run down, so the best run is the least disturbed one.
    benchmark::RegisterBenchmark(name.c_str(), fn)->Repetitions(9)->MinTime(0.05);
    g_row_of_benchmark[name] = row;
    g_is_openssl[name] = openssl;
    g_path_of_benchmark[name] = path;
}

std::vector<KernelPath> SupportedPaths() {
    std::vector<KernelPath> paths;
    for (KernelPath p : fernix::seed::kAllKernelPaths) {
        if (fernix::seed::KernelPathSupported(p)) paths.push_back(p);
    }
    return paths;
}

// The layouts a row runs in: every one for the bulk sizes of the modes
// that run on the kernels, apart by 64 bytes otherwise (CBC encryption is
// serial: its layout costs only the copy).
std::vector<const Layout*> LayoutsOf(const Operation& op, std::int64_t size) {
    if (size < kLayoutSizesFrom || op.fernix == SeedCBCEncrypt) return {&kApart64};
    std::vector<const Layout*> layouts;
    for (const Layout& layout : kLayouts) layouts.push_back(&layout);
    return layouts;
}

void RegisterAll() {
    for (const Operation& op : kOperations) {
        for (std::int64_t size : kSizes) {
            for (const Layout* layout : LayoutsOf(op, size)) {
                const RowKey row{op.name, size, layout->name};
                const std::string base = std::string(op.name) + "/" + std::to_string(size) + "/" + layout->name;
                for (KernelPath path : SupportedPaths()) {
                    const std::string path_name = fernix::seed::KernelPathName(path);
                    Register("fernix/" + base + "/" + path_name, row, false, path_name,
                             [&op, size, layout, path](benchmark::State& s) { FernixBuffer(s, op, size, *layout, path); });
                }
                Register("openssl/" + base, row, true, "",
                         [&op, size, layout](benchmark::State& s) { OpenSslBuffer(s, op, size, *layout); });
            }
        }
    }
    for (KernelPath path : SupportedPaths()) {
        const std::string path_name = fernix::seed::KernelPathName(path);
        Register(std::string("fernix/") + kKernelCheck + "/" + path_name, {kKernelCheck, 0, "-"}, false, path_name,
                 [path](benchmark::State& s) { FernixKernelCheck(s, path); });
        Register(std::string("fernix/") + kKeySchedule + "/" + path_name, {kKeySchedule, 0, "-"}, false, path_name,
                 [path](benchmark::State& s) { FernixKeySchedule(s, path); });
    }
    Register("openssl/SEED_set_key", {kKeySchedule, 0, "-"}, true, "", OpenSslKeySchedule);
}

// The console shows each row's aggregates; the summary keeps each row's
// best single run.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    explicit CollectingReporter(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> aggregates;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate) aggregates.push_back(run);
        }
        ConsoleReporter::ReportRuns(aggregates.empty() ? runs : aggregates);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.run_name.function_name;
            const auto row = g_row_of_benchmark.find(name);
            if (row == g_row_of_benchmark.end()) continue;
            double rate = 0;
            for (const char* counter : {"bytes_per_second", "items_per_second"}) {
                const auto c = run.counters.find(counter);
                if (c != run.counters.end()) rate = c->second.value;
            }
            Rates& rates = g_rates[row->second];
            double& best = g_is_openssl[name] ? rates.openssl : rates.fernix_by_path[g_path_of_benchmark[name]];
            best = std::max(best, rate);
        }
    }
};

std::string SizeText(std::int64_t size) {
    if (size == 0) return "key";
    if (size >= (1 << 20)) return std::to_string(size >> 20) + " MiB";
    if (size >= (1 << 10)) return std::to_string(size >> 10) + " KiB";
    return std::to_string(size) + " B";
}

void PrintSummary() {
    std::printf("\nfernix against OpenSSL %s SEED, same run (MB/s; key schedule in million keys/s)\n",
                OpenSSL_version(OPENSSL_VERSION_STRING));
    std::printf("%-16s %-8s %-10s %-10s %12s %12s %7s\n", "operation", "size", "layout", "path", "fernix",
                "OpenSSL", "ratio");
    auto print = [](const char* operation, std::int64_t size, const char* layout) {
        const auto found = g_rates.find({operation, size, layout});
        if (found == g_rates.end()) return;
        for (const auto& [path, rate] : found->second.fernix_by_path) {
            const double openssl = found->second.openssl;
            char ratio[16] = "n/a";
            if (openssl > 0) std::snprintf(ratio, sizeof ratio, "%.2f", rate / openssl);
            std::printf("%-16s %-8s %-10s %-10s %12.1f %12.1f %7s\n", operation, SizeText(size).c_str(), layout,
                        path.c_str(), rate / 1e6, openssl / 1e6, ratio);
        }
    };
    for (const Operation& op : kOperations) {
        for (std::int64_t size : kSizes) {
            for (const Layout* layout : LayoutsOf(op, size)) print(op.name, size, layout->name);
        }
    }
    print(kKeySchedule, 0, "-");
    const auto check = g_rates.find({kKernelCheck, 0, "-"});
    if (check != g_rates.end()) {
        std::printf("\nknown-answer check of the first use, once per process (microseconds per path tried)\n");
        for (const auto& [path, rate] : check->second.fernix_by_path) {
            if (rate > 0) std::printf("%-10s %8.2f\n", path.c_str(), 1e6 / rate);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // SEED lives in the legacy provider; loading it replaces the implicit
    // default provider, so load that too.
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
    if (legacy == nullptr) {
        std::fprintf(stderr, "OpenSSL legacy provider not loaded: the OpenSSL rows will fail\n");
        ERR_print_errors_fp(stderr);
    }
    // Rows interleaved by default, so a slow spell of the machine spreads
    // over all rows instead of falling on one; a flag on the command line
    // still decides.
    // A reporter of one's own gets colour unless told otherwise: colour only
    // on a terminal, or as --benchmark_color says.
    bool color = ::isatty(STDOUT_FILENO) == 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--benchmark_color=", 0) == 0) color = arg == "--benchmark_color=true";
    }
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int args_count = static_cast<int>(args.size());
    benchmark::Initialize(&args_count, args.data());
    argc = args_count;
    argv = args.data();
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RegisterAll();
    CollectingReporter reporter(color ? benchmark::ConsoleReporter::OO_ColorTabular
                                      : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary();
    benchmark::Shutdown();
    if (deflt != nullptr) OSSL_PROVIDER_unload(deflt);
    if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
    return 0;
}
