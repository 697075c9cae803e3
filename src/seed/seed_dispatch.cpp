#include "seed/seed_dispatch.hpp"

#include <atomic>

namespace fernix::seed {
namespace {

std::atomic<KernelPath> g_active{KernelPath::kScalar};

}  // namespace

const char* KernelPathName(KernelPath path) {
    switch (path) {
        case KernelPath::kScalar: return "scalar";
        case KernelPath::kAesNi: return "aesni";
        case KernelPath::kVaes: return "vaes";
    }
    return "unknown";
}

bool KernelPathSupported(KernelPath path) { return path == KernelPath::kScalar; }

KernelPath ActiveKernelPath() { return g_active.load(std::memory_order_relaxed); }

bool ForceKernelPath(KernelPath path) {
    if (!KernelPathSupported(path)) return false;
    g_active.store(path, std::memory_order_relaxed);
    return true;
}

}  // namespace fernix::seed
