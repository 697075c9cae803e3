// Clearing what a transform leaves behind when it returns. The compiler
// spills round-key words and intermediate values into the frames of the
// transform (a broadcast key register is eight copies of one word), and no
// C++ statement reaches those slots. So every entry point that holds keys
// runs its work one call deeper, then zeroes the vector registers and
// overwrites, from the same depth, a stretch of the stack below it at least
// as deep as the work's frames were measured to reach (the stack residue
// test checks it on every path).
//
// Internal linkage throughout: this header is included by files built with
// different CPU flags (see seed_kernel_simd.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/secure_wipe.hpp"

namespace fernix::seed {
namespace {

// Unoptimised builds keep every temporary in a slot of its own and call
// every helper: their frames go several times deeper.
#if defined(__OPTIMIZE__)
constexpr std::size_t kScrubDepthScale = 1;
#else
constexpr std::size_t kScrubDepthScale = 8;
#endif

inline constexpr std::size_t kShortBurnBytes = 512;

// Overwrites the kBytes of stack below its caller's frame. Never inlined, so
// the area is where the caller's callee had its frames; not instrumented by
// AddressSanitizer, whose guard zones would leave the top of the frame
// unwritten. A short stretch is cleared with word stores, which cost less
// than the call of a wipe does.
template <std::size_t kBytes>
[[gnu::noinline, gnu::no_sanitize_address]] void BurnStack() {
    constexpr std::size_t kTotal = kBytes * kScrubDepthScale;
    alignas(8) unsigned char area[kTotal];
    if constexpr (kTotal <= kShortBurnBytes) {
        volatile std::uint64_t* words = reinterpret_cast<volatile std::uint64_t*>(area);
#pragma GCC unroll 8
        for (std::size_t i = 0; i < kTotal / 8; ++i) words[i] = 0;
    } else {
        platform::SecureWipe(area, kTotal);
    }
}

// Zeroes the 128-bit registers that code built for the baseline x86-64 (or
// for SSE4.1) may have used. 256-bit code uses vzeroall instead. Elsewhere
// the compiler keeps these transforms in general registers.
inline void ClearSseRegisters() {
#if defined(__GNUC__) && defined(__x86_64__)
    __asm__ volatile(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
        "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
        "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
        "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15"
        ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#endif
}

// Measured stack depths (x86-64, Release), with room to spare: the block
// function, the CBC loops and the key schedule 0 to 112 bytes with GCC 12
// (saved registers of the caller's), 160 with clang 14, which calls the
// Feistel network out of line; the scalar kernel about 470.
inline constexpr std::size_t kBlockScrubBytes = 256;
inline constexpr std::size_t kScalarScrubBytes = 1024;

// The registers first: a burn whose wipe is the first call of the process
// to its library function may save the registers on the stack while the
// dynamic linker binds it.
template <std::size_t kBytes>
inline void ScrubAfterScalarWork() {
    ClearSseRegisters();
    BurnStack<kBytes>();
}

}  // namespace
}  // namespace fernix::seed
