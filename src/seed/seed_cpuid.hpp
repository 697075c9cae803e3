// The CPU's own answers that the kernel dispatch decides from: CPUID leaves
// and the register state the OS saves (XCR0). The tests read the same words,
// since the compilers' __builtin_cpu_supports know different feature names
// (clang 14 has no "vaes").
#pragma once

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#  define FERNIX_SEED_HAS_CPUID 1
#  if defined(_MSC_VER)
#    include <intrin.h>
#  else
#    include <cpuid.h>
#  endif

namespace fernix::seed {

struct CpuidWords {
    unsigned eax, ebx, ecx, edx;
};

// Subleaf 0 of `leaf`; the caller checks the leaf is below leaf 0's eax.
inline CpuidWords Cpuid(unsigned leaf) {
    CpuidWords r{};
#  if defined(_MSC_VER)
    int v[4];
    __cpuidex(v, static_cast<int>(leaf), 0);
    r = {static_cast<unsigned>(v[0]), static_cast<unsigned>(v[1]), static_cast<unsigned>(v[2]),
         static_cast<unsigned>(v[3])};
#  else
    __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
#  endif
    return r;
}

// XCR0's low word; only valid when CPUID leaf 1 reports OSXSAVE.
inline unsigned SavedRegisterState() {
#  if defined(_MSC_VER)
    return static_cast<unsigned>(_xgetbv(0));
#  else
    unsigned lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    (void)hi;
    return lo;
#  endif
}

}  // namespace fernix::seed
#else
#  define FERNIX_SEED_HAS_CPUID 0
#endif
