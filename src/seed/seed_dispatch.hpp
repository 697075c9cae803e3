// Which multi-block kernel the buffer operations use. The choice is made
// once from the CPU's features; tests and benchmarks may force a path the
// CPU supports. None of this is exported.
#pragma once

#include "seed/seed_kernels.hpp"

namespace fernix::seed {

// kAesNiAvx is the AES-NI kernel in VEX encodings (x86-64 CPUs with AVX).
enum class KernelPath { kScalar, kAesNi, kAesNiAvx, kVaes, kGfni256, kGfni512 };

// Slowest first: the dispatch picks the last one the CPU has whose kernel
// passes its known-answer check.
inline constexpr KernelPath kAllKernelPaths[] = {KernelPath::kScalar, KernelPath::kAesNi,
                                                 KernelPath::kAesNiAvx, KernelPath::kVaes,
                                                 KernelPath::kGfni256, KernelPath::kGfni512};

const char* KernelPathName(KernelPath path);
bool KernelPathSupported(KernelPath path);
KernelPath ActiveKernelPath();

// Test and benchmark hook: makes `path` the active one. Returns false, and
// changes nothing, when the CPU (or this build) lacks it.
bool ForceKernelPath(KernelPath path);

// Test hook: the path's own evaluation of G on kGProbeWords words, or null
// when the CPU (or this build) lacks the path.
GProbeFn KernelGProbe(KernelPath path);

// Test hook: the path's probe of its vector primitives and its register
// width in bytes; null for the paths without one, or that the CPU lacks.
struct PrimitiveProbe {
    PrimitiveProbeFn run;
    std::size_t register_bytes;
};
PrimitiveProbe KernelPrimitiveProbe(KernelPath path);

// Test and benchmark hook: the path's known-answer check, as the first use
// runs it; false when the CPU (or this build) lacks the path.
bool KernelPathPassesCheck(KernelPath path);

// Test hook: a kernel for the dispatch to consider ahead of the CPU's own,
// claiming to be `claims`.
struct TestKernel {
    KernelPath claims;
    KernelEntries entries;
};

// Test hook: forgets the path chosen, so that the next call that dispatches
// chooses again as on first use, with `candidate` (unless null) tried first.
// No other thread may be calling the cipher meanwhile.
void ChooseKernelAgain(const TestKernel* candidate);

}  // namespace fernix::seed
