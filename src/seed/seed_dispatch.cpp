// Picks the kernel once, on first use, from the CPU's features: loading the
// library does no work. The choice is an atomic pointer to a constant table,
// so the hot path is one load and an indirect call, with no lock.
#include "seed/seed_dispatch.hpp"

#include <atomic>


#if FERNIX_SEED_X86_KERNELS
#  if defined(_MSC_VER)
#    include <intrin.h>
#  else
#    include <cpuid.h>
#  endif
#endif

namespace fernix::seed {
namespace {

struct Kernels {
    KernelPath path;
    BlocksFn encrypt;
    BlocksFn decrypt;
    GProbeFn g8;
    PrimitiveProbe primitives = {nullptr, 0};
    CbcDecryptFn cbc_decrypt = nullptr;
    // One or two blocks, CBC encryption, the key schedule.
    BlocksFn serial_encrypt;
    BlocksFn serial_decrypt;
    CbcEncryptFn cbc_encrypt;
    KeyScheduleFn schedule;
};

constexpr Kernels kScalarKernels{.path = KernelPath::kScalar,
                                 .encrypt = ScalarEncryptBlocks,
                                 .decrypt = ScalarDecryptBlocks,
                                 .g8 = ScalarG8,
                                 .serial_encrypt = ScalarSerialEncrypt,
                                 .serial_decrypt = ScalarSerialDecrypt,
                                 .cbc_encrypt = ScalarCbcEncrypt,
                                 .schedule = ScalarKeySchedule};

#if FERNIX_SEED_X86_KERNELS
constexpr Kernels kAesNiKernels{.path = KernelPath::kAesNi,
                                .encrypt = AesNiEncryptBlocks,
                                .decrypt = AesNiDecryptBlocks,
                                .g8 = AesNiG8,
                                .serial_encrypt = AesNiSerialEncrypt,
                                .serial_decrypt = AesNiSerialDecrypt,
                                .cbc_encrypt = AesNiCbcEncrypt,
                                .schedule = AesNiKeySchedule};
#  if FERNIX_SEED_VAES_KERNEL
constexpr Kernels kVaesKernels{.path = KernelPath::kVaes,
                               .encrypt = VaesEncryptBlocks,
                               .decrypt = VaesDecryptBlocks,
                               .g8 = VaesG8,
                               .serial_encrypt = VaesSerialEncrypt,
                               .serial_decrypt = VaesSerialDecrypt,
                               .cbc_encrypt = VaesCbcEncrypt,
                               .schedule = VaesKeySchedule};
#  endif
#  if FERNIX_SEED_GFNI_KERNELS
constexpr Kernels kGfni256Kernels{.path = KernelPath::kGfni256,
                                  .encrypt = Gfni256EncryptBlocks,
                                  .decrypt = Gfni256DecryptBlocks,
                                  .g8 = Gfni256G8,
                                  .primitives = {Gfni256Primitives, 32},
                                  .cbc_decrypt = Gfni256CbcDecryptBlocks,
                                  .serial_encrypt = Gfni256SerialEncrypt,
                                  .serial_decrypt = Gfni256SerialDecrypt,
                                  .cbc_encrypt = Gfni256CbcEncrypt,
                                  .schedule = Gfni256KeySchedule};
constexpr Kernels kGfni512Kernels{.path = KernelPath::kGfni512,
                                  .encrypt = Gfni512EncryptBlocks,
                                  .decrypt = Gfni512DecryptBlocks,
                                  .g8 = Gfni512G8,
                                  .primitives = {Gfni512Primitives, 64},
                                  .cbc_decrypt = Gfni512CbcDecryptBlocks,
                                  .serial_encrypt = Gfni512SerialEncrypt,
                                  .serial_decrypt = Gfni512SerialDecrypt,
                                  .cbc_encrypt = Gfni512CbcEncrypt,
                                  .schedule = Gfni512KeySchedule};
#  endif

struct CpuFeatures {
    bool aesni = false;    // AES-NI, SSSE3, SSE4.1
    bool vaes = false;     // and VAES, AVX2, with the OS saving the YMM state
    bool gfni256 = false;  // GFNI, AVX2, with the OS saving the YMM state
    bool gfni512 = false;  // GFNI, AVX-512 F/BW/VL, with the OS saving the ZMM and k state
};

void Cpuid(unsigned leaf, unsigned (&r)[4]) {
#  if defined(_MSC_VER)
    int v[4];
    __cpuidex(v, static_cast<int>(leaf), 0);
    for (int i = 0; i < 4; ++i) r[i] = static_cast<unsigned>(v[i]);
#  else
    __cpuid_count(leaf, 0, r[0], r[1], r[2], r[3]);
#  endif
}

// XCR0: which register state the OS saves across switches.
unsigned SavedState() {
#  if defined(_MSC_VER)
    return static_cast<unsigned>(_xgetbv(0));
#  else
    unsigned lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    (void)hi;
    return lo;
#  endif
}

constexpr unsigned kYmmState = 0x06;  // XMM, upper YMM halves
constexpr unsigned kZmmState = 0xE6;  // and k registers, upper ZMM halves, ZMM16-31

CpuFeatures DetectCpu() {
    CpuFeatures f;
    unsigned r[4];  // eax, ebx, ecx, edx
    Cpuid(0, r);
    const unsigned max_leaf = r[0];
    if (max_leaf < 1) return f;
    Cpuid(1, r);
    const bool ssse3 = r[2] & (1u << 9), sse41 = r[2] & (1u << 19), aes = r[2] & (1u << 25);
    const bool osxsave = r[2] & (1u << 27), avx = r[2] & (1u << 28);
    f.aesni = ssse3 && sse41 && aes;
    if (!osxsave || !avx || max_leaf < 7) return f;
    const unsigned state = SavedState();
    if ((state & kYmmState) != kYmmState) return f;
    Cpuid(7, r);
    const bool avx2 = r[1] & (1u << 5), vaes = r[2] & (1u << 9), gfni = r[2] & (1u << 8);
    const bool avx512 = (r[1] & (1u << 16)) && (r[1] & (1u << 30)) && (r[1] & (1u << 31));
    f.vaes = f.aesni && avx2 && vaes;
    f.gfni256 = avx2 && gfni;
    f.gfni512 = avx2 && gfni && avx512 && (state & kZmmState) == kZmmState;
    return f;
}

const CpuFeatures& Cpu() {
    static const CpuFeatures features = DetectCpu();
    return features;
}
#endif

// The path's table, or null when this CPU or build cannot run it.
const Kernels* KernelsFor(KernelPath path) {
    switch (path) {
        case KernelPath::kScalar: return &kScalarKernels;
#if FERNIX_SEED_X86_KERNELS
        case KernelPath::kAesNi: return Cpu().aesni ? &kAesNiKernels : nullptr;
#  if FERNIX_SEED_VAES_KERNEL
        case KernelPath::kVaes: return Cpu().vaes ? &kVaesKernels : nullptr;
#  else
        case KernelPath::kVaes: return nullptr;
#  endif
#  if FERNIX_SEED_GFNI_KERNELS
        case KernelPath::kGfni256: return Cpu().gfni256 ? &kGfni256Kernels : nullptr;
        case KernelPath::kGfni512: return Cpu().gfni512 ? &kGfni512Kernels : nullptr;
#  else
        case KernelPath::kGfni256:
        case KernelPath::kGfni512: return nullptr;
#  endif
#else
        case KernelPath::kAesNi:
        case KernelPath::kVaes:
        case KernelPath::kGfni256:
        case KernelPath::kGfni512: return nullptr;
#endif
    }
    return nullptr;
}

const Kernels* BestKernels() {
    for (KernelPath path : {KernelPath::kGfni512, KernelPath::kGfni256, KernelPath::kVaes,
                            KernelPath::kAesNi}) {
        if (const Kernels* k = KernelsFor(path)) return k;
    }
    return &kScalarKernels;
}

std::atomic<const Kernels*> g_active{nullptr};

const Kernels& Active() {
    const Kernels* k = g_active.load(std::memory_order_acquire);
    if (k != nullptr) return *k;
    // First use: racing threads pick the same table; the first store wins.
    const Kernels* best = BestKernels();
    return g_active.compare_exchange_strong(k, best, std::memory_order_acq_rel) ? *best : *k;
}

}  // namespace

// One or two blocks take the path's serial code, which has the least
// latency for them. Every entry clears up after itself.
void EncryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    const Kernels& k = Active();
    (count <= 2 ? k.serial_encrypt : k.encrypt)(blocks, count, rk);
}

void DecryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    const Kernels& k = Active();
    (count <= 2 ? k.serial_decrypt : k.decrypt)(blocks, count, rk);
}

void CbcEncryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* rk, const unsigned char* iv) {
    Active().cbc_encrypt(blocks, count, rk, iv);
}

void ScheduleKey(std::uint32_t* round_keys, const unsigned char* user_key) { Active().schedule(round_keys, user_key); }

CbcDecryptFn FusedCbcDecrypt() { return Active().cbc_decrypt; }

const char* KernelPathName(KernelPath path) {
    switch (path) {
        case KernelPath::kScalar: return "scalar";
        case KernelPath::kAesNi: return "aesni";
        case KernelPath::kVaes: return "vaes";
        case KernelPath::kGfni256: return "gfni256";
        case KernelPath::kGfni512: return "gfni512";
    }
    return "unknown";
}

bool KernelPathSupported(KernelPath path) { return KernelsFor(path) != nullptr; }

KernelPath ActiveKernelPath() { return Active().path; }

bool ForceKernelPath(KernelPath path) {
    const Kernels* k = KernelsFor(path);
    if (k == nullptr) return false;
    g_active.store(k, std::memory_order_release);
    return true;
}

GProbeFn KernelGProbe(KernelPath path) {
    const Kernels* k = KernelsFor(path);
    return k != nullptr ? k->g8 : nullptr;
}

PrimitiveProbe KernelPrimitiveProbe(KernelPath path) {
    const Kernels* k = KernelsFor(path);
    return k != nullptr ? k->primitives : PrimitiveProbe{nullptr, 0};
}

}  // namespace fernix::seed
