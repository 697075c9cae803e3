// Picks the kernel once, on first use, from the CPU's features: loading the
// library does no work. The widest path the CPU has that also passes its
// known-answer check is taken. The choice is an atomic pointer to a constant
// table, so the hot path is one load and an indirect call, with no lock.
#include "seed/seed_dispatch.hpp"

#include <atomic>
#include <cstring>
#include <iterator>

#include "seed/seed_cpuid.hpp"
#include "seed/seed_kernel_check.hpp"

namespace fernix::seed {
namespace {

// Ties each kernel path to a table of entry points and routes the block, CBC and key-schedule
// calls through the table in force. CPU detection decides which tables KernelsFor hands out,
// BestKernels adds the known-answer check, and Active publishes the winner in g_active for later
// calls to read. ForceKernelPath and ChooseKernelAgain overwrite that same pointer. Every table
// has static storage, so a pointer one thread has loaded stays valid after another thread stores a
// different one.
struct Kernels {
    KernelPath path;
    KernelEntries run;
    GProbeFn g8;
    PrimitiveProbe primitives = {nullptr, 0};
};

// The portable kernel works in place: a source apart is copied first.
template <BlocksFn kInPlace>
void FromSource(const unsigned char* in, unsigned char* out, std::size_t count, const std::uint32_t* rk) {
    // memcpy needs regions that do not overlap, so the two pointers must be either equal, which
    // skips the copy, or at least 16 * count bytes apart.
    if (in != out) std::memcpy(out, in, 16 * count);
    kInPlace(out, count, rk);
}

// Defined outside the x86 guards, so every build has this table to fall back on. Its null
// cbc_decrypt is what FusedCbcDecrypt returns while this path is active.
constexpr Kernels kScalarKernels{.path = KernelPath::kScalar,
                                 .run = {.encrypt = FromSource<ScalarEncryptBlocks>,
                                         .decrypt = FromSource<ScalarDecryptBlocks>,
                                         .cbc_decrypt = nullptr,
                                         .serial_encrypt = ScalarSerialEncrypt,
                                         .serial_decrypt = ScalarSerialDecrypt,
                                         .cbc_encrypt = ScalarCbcEncrypt,
                                         .schedule = ScalarKeySchedule},
                                 .g8 = ScalarG8};

#if FERNIX_SEED_X86_KERNELS
constexpr Kernels kAesNiKernels{.path = KernelPath::kAesNi,
                                .run = {.encrypt = AesNiEncryptBlocks,
                                        .decrypt = AesNiDecryptBlocks,
                                        .cbc_decrypt = AesNiCbcDecryptBlocks,
                                        .serial_encrypt = AesNiSerialEncrypt,
                                        .serial_decrypt = AesNiSerialDecrypt,
                                        .cbc_encrypt = AesNiCbcEncrypt,
                                        .schedule = AesNiKeySchedule},
                                .g8 = AesNiG8};
#  if FERNIX_SEED_WIDE_KERNELS
constexpr Kernels kAesNiAvxKernels{.path = KernelPath::kAesNiAvx,
                                   .run = {.encrypt = AesNiAvxEncryptBlocks,
                                           .decrypt = AesNiAvxDecryptBlocks,
                                           .cbc_decrypt = AesNiAvxCbcDecryptBlocks,
                                           .serial_encrypt = AesNiAvxSerialEncrypt,
                                           .serial_decrypt = AesNiAvxSerialDecrypt,
                                           .cbc_encrypt = AesNiAvxCbcEncrypt,
                                           .schedule = AesNiAvxKeySchedule},
                                   .g8 = AesNiAvxG8};
constexpr Kernels kVaesKernels{.path = KernelPath::kVaes,
                               .run = {.encrypt = VaesEncryptBlocks,
                                       .decrypt = VaesDecryptBlocks,
                                       .cbc_decrypt = VaesCbcDecryptBlocks,
                                       .serial_encrypt = VaesSerialEncrypt,
                                       .serial_decrypt = VaesSerialDecrypt,
                                       .cbc_encrypt = VaesCbcEncrypt,
                                       .schedule = VaesKeySchedule},
                               .g8 = VaesG8};
// The second member of primitives is the register width in bytes: 256 bits / 8 = 32. Tables that
// omit primitives keep the null probe and width 0.
constexpr Kernels kGfni256Kernels{.path = KernelPath::kGfni256,
                                  .run = {.encrypt = Gfni256EncryptBlocks,
                                          .decrypt = Gfni256DecryptBlocks,
                                          .cbc_decrypt = Gfni256CbcDecryptBlocks,
                                          .serial_encrypt = Gfni256SerialEncrypt,
                                          .serial_decrypt = Gfni256SerialDecrypt,
                                          .cbc_encrypt = Gfni256CbcEncrypt,
                                          .schedule = Gfni256KeySchedule},
                                  .g8 = Gfni256G8,
                                  .primitives = {Gfni256Primitives, 32}};
constexpr Kernels kGfni512Kernels{.path = KernelPath::kGfni512,
                                  .run = {.encrypt = Gfni512EncryptBlocks,
                                          .decrypt = Gfni512DecryptBlocks,
                                          .cbc_decrypt = Gfni512CbcDecryptBlocks,
                                          .serial_encrypt = Gfni512SerialEncrypt,
                                          .serial_decrypt = Gfni512SerialDecrypt,
                                          .cbc_encrypt = Gfni512CbcEncrypt,
                                          .schedule = Gfni512KeySchedule},
                                  .g8 = Gfni512G8,
                                  .primitives = {Gfni512Primitives, 64}};
#  endif

// Every flag starts false, so each early return in DetectCpu leaves the paths it has not yet
// proved switched off.
struct CpuFeatures {
    bool aesni = false;      // AES-NI, SSSE3, SSE4.1
    bool aesni_avx = false;  // and AVX, with the OS saving the YMM state
    bool vaes = false;       // and VAES, AVX2
    bool gfni256 = false;  // GFNI, AVX2, with the OS saving the YMM state
    bool gfni512 = false;  // GFNI, AVX-512 F/BW/VL, with the OS saving the ZMM and k state
};

constexpr unsigned kYmmState = 0x06;  // XMM, upper YMM halves
// Contains both bits of kYmmState. A state word of 0x07 passes the YMM test (0x07 & 0x06 = 0x06)
// but fails this one (0x07 & 0xE6 = 0x06, not 0xE6), so such a machine keeps the 256-bit paths and
// loses only the 512-bit one.
constexpr unsigned kZmmState = 0xE6;  // and k registers, upper ZMM halves, ZMM16-31

// Works from the narrowest requirement to the widest and returns at the first one missing. A CPU
// feature bit alone is not enough for the AVX paths: the OS must also save the wider registers.
CpuFeatures DetectCpu() {
    CpuFeatures f;
    const unsigned max_leaf = Cpuid(0).eax;
    if (max_leaf < 1) return f;
    const CpuidWords one = Cpuid(1);
    const bool ssse3 = one.ecx & (1u << 9), sse41 = one.ecx & (1u << 19), aes = one.ecx & (1u << 25);
    const bool osxsave = one.ecx & (1u << 27), avx = one.ecx & (1u << 28);
    f.aesni = ssse3 && sse41 && aes;
    // Must come before SavedRegisterState, because xgetbv faults when the OS has not enabled
    // XSAVE. The max_leaf test likewise guards the read of leaf 7 below.
    if (!osxsave || !avx || max_leaf < 7) return f;
    const unsigned state = SavedRegisterState();
    if ((state & kYmmState) != kYmmState) return f;
    // AVX and the saved YMM state are established by the returns above, so only the AES-NI group
    // is left to ask about.
    f.aesni_avx = f.aesni;
    const CpuidWords seven = Cpuid(7);
    const bool avx2 = seven.ebx & (1u << 5), vaes = seven.ecx & (1u << 9), gfni = seven.ecx & (1u << 8);
    const bool avx512 = (seven.ebx & (1u << 16)) && (seven.ebx & (1u << 30)) && (seven.ebx & (1u << 31));
    f.vaes = f.aesni && avx2 && vaes;
    // Does not depend on f.aesni: the GFNI paths are offered even where the AES bit is clear.
    f.gfni256 = avx2 && gfni;
    f.gfni512 = avx2 && gfni && avx512 && (state & kZmmState) == kZmmState;
    return f;
}

const CpuFeatures& Cpu() {
    // A function-local static is initialised once even when threads race here, so CPUID is queried
    // on the first call and the stored answer serves the rest.
    static const CpuFeatures features = DetectCpu();
    return features;
}
#endif

// The path's table, or null when this CPU or build cannot run it.
const Kernels* KernelsFor(KernelPath path) {
    // Each preprocessor branch names every enumerator, so a path added to KernelPath needs a case
    // in all of them. The return after the switch is reached only by a value outside the
    // enumeration.
    switch (path) {
        case KernelPath::kScalar: return &kScalarKernels;
#if FERNIX_SEED_X86_KERNELS
        case KernelPath::kAesNi: return Cpu().aesni ? &kAesNiKernels : nullptr;
#  if FERNIX_SEED_WIDE_KERNELS
        case KernelPath::kAesNiAvx: return Cpu().aesni_avx ? &kAesNiAvxKernels : nullptr;
        case KernelPath::kVaes: return Cpu().vaes ? &kVaesKernels : nullptr;
        case KernelPath::kGfni256: return Cpu().gfni256 ? &kGfni256Kernels : nullptr;
        case KernelPath::kGfni512: return Cpu().gfni512 ? &kGfni512Kernels : nullptr;
#  else
        case KernelPath::kAesNiAvx:
        case KernelPath::kVaes:
        case KernelPath::kGfni256:
        case KernelPath::kGfni512: return nullptr;
#  endif
#else
        case KernelPath::kAesNi:
        case KernelPath::kAesNiAvx:
        case KernelPath::kVaes:
        case KernelPath::kGfni256:
        case KernelPath::kGfni512: return nullptr;
#endif
    }
    return nullptr;
}

// Covers the entries in run only; g8 and primitives take no part in the verdict.
bool PassesCheck(const Kernels& k) { return KernelPassesCheck(k.run); }

// A candidate that a test puts ahead of the CPU's own (ChooseKernelAgain).
std::atomic<const Kernels*> g_test_candidate{nullptr};

// Widest first. The portable kernel is the last resort, checked or not.
const Kernels* BestKernels() {
    // The acquire load pairs with the release store in ChooseKernelAgain, so the candidate's table
    // is seen fully written. A candidate that fails the check is passed over and the CPU's own
    // paths are tried.
    if (const Kernels* k = g_test_candidate.load(std::memory_order_acquire); k != nullptr && PassesCheck(*k)) {
        return k;
    }
    // The test compares before it decrements: with six paths the body sees indexes 5, 4, 3, 2, 1,
    // and the loop ends when path is 1. Index 0, the portable kernel, is left to the return below.
    for (auto path = std::size(kAllKernelPaths); path-- > 1;) {
        const Kernels* k = KernelsFor(kAllKernelPaths[path]);
        if (k != nullptr && PassesCheck(*k)) return k;
    }
    return &kScalarKernels;
}

// Null means no choice has been made yet; Active fills it in, and ChooseKernelAgain sets it back
// to null.
std::atomic<const Kernels*> g_active{nullptr};

const Kernels& Active() {
    const Kernels* k = g_active.load(std::memory_order_acquire);
    if (k != nullptr) return *k;
    // First use: racing threads check and pick the same table; the first
    // store wins.
    const Kernels* best = BestKernels();
    // k is null here, as the exchange expects. If another thread has stored meanwhile, the
    // exchange fails and writes that thread's pointer into k, so *k is the table in force,
    // including one set by ForceKernelPath.
    return g_active.compare_exchange_strong(k, best, std::memory_order_acq_rel) ? *best : *k;
}

}  // namespace

// One or two blocks take the path's serial code, which has the least
// latency for them. Every entry clears up after itself.
void EncryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    const Kernels& k = Active();
    // Source and destination are the same pointer, so each path's encrypt entry has to work in
    // place as well as from a source apart.
    if (count > 2) return k.run.encrypt(blocks, blocks, count, rk);
    k.run.serial_encrypt(blocks, count, rk);
}

void DecryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    const Kernels& k = Active();
    if (count > 2) return k.run.decrypt(blocks, blocks, count, rk);
    k.run.serial_decrypt(blocks, count, rk);
}

// One or two blocks are copied and take the serial code, as in place.
void EncryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count, const std::uint32_t* rk) {
    if (count > 2) return Active().run.encrypt(in, out, count, rk);
    // At most 32 bytes are copied here. The in-place overload then sees the same count of two or
    // less and takes the serial entry.
    std::memcpy(out, in, 16 * count);
    EncryptBlocks(out, count, rk);
}

void DecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count, const std::uint32_t* rk) {
    if (count > 2) return Active().run.decrypt(in, out, count, rk);
    std::memcpy(out, in, 16 * count);
    DecryptBlocks(out, count, rk);
}

// No split by count: each CBC ciphertext block feeds the next encryption, so the blocks of one
// message cannot run side by side.
void CbcEncryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* rk, const unsigned char* iv) {
    Active().run.cbc_encrypt(blocks, count, rk, iv);
}

void ScheduleKey(std::uint32_t* round_keys, const unsigned char* user_key) {
    Active().run.schedule(round_keys, user_key);
}

// The result may be null, so the caller needs another way to decrypt CBC. It reflects the path
// active at the time of the call.
CbcDecryptFn FusedCbcDecrypt() { return Active().run.cbc_decrypt; }

const char* KernelPathName(KernelPath path) {
    switch (path) {
        case KernelPath::kScalar: return "scalar";
        case KernelPath::kAesNi: return "aesni";
        case KernelPath::kAesNiAvx: return "aesni_avx";
        case KernelPath::kVaes: return "vaes";
        case KernelPath::kGfni256: return "gfni256";
        case KernelPath::kGfni512: return "gfni512";
    }
    return "unknown";
}

// Says only that the build and CPU have the path; the known-answer check is not run.
bool KernelPathSupported(KernelPath path) { return KernelsFor(path) != nullptr; }

// Makes the choice itself if nothing has been dispatched yet. With a test candidate in force it
// reports the path the candidate claims.
KernelPath ActiveKernelPath() { return Active().path; }

bool ForceKernelPath(KernelPath path) {
    const Kernels* k = KernelsFor(path);
    if (k == nullptr) return false;
    // Takes effect without the known-answer check. Done before first use, it also means Active
    // finds a table and never runs BestKernels.
    g_active.store(k, std::memory_order_release);
    return true;
}

GProbeFn KernelGProbe(KernelPath path) {
    const Kernels* k = KernelsFor(path);
    return k != nullptr ? k->g8 : nullptr;
}

// A null run has two causes, a path that is unavailable or one without a probe;
// KernelPathSupported tells them apart.
PrimitiveProbe KernelPrimitiveProbe(KernelPath path) {
    const Kernels* k = KernelsFor(path);
    return k != nullptr ? k->primitives : PrimitiveProbe{nullptr, 0};
}

// Runs the check afresh on each call and leaves the active path alone. It also checks the portable
// kernel, which BestKernels accepts unchecked.
bool KernelPathPassesCheck(KernelPath path) {
    const Kernels* k = KernelsFor(path);
    return k != nullptr && PassesCheck(*k);
}

void ChooseKernelAgain(const TestKernel* candidate) {
    static Kernels table{};
    // Both pointers are withdrawn before table is rewritten, since either may still refer to it
    // from an earlier call.
    g_test_candidate.store(nullptr, std::memory_order_release);
    g_active.store(nullptr, std::memory_order_release);
    if (candidate == nullptr) return;
    table = {.path = candidate->claims, .run = candidate->entries, .g8 = nullptr};
    // Published only once table is filled. g_active stays null, so the candidate is checked and
    // perhaps chosen at the next call to Active, not here.
    g_test_candidate.store(&table, std::memory_order_release);
}

}  // namespace fernix::seed
