/*
 * Lists the dispatch's kernel paths that can run here and switches the active one for a scope,
 * putting the earlier path back at the end, so nested scopes must end in reverse order.
 */
#include "support/kernel_paths.hpp"

namespace fernix::test {

std::vector<seed::KernelPath> SupportedKernelPaths() {
    std::vector<seed::KernelPath> paths;
    for (seed::KernelPath path : seed::kAllKernelPaths) {
        if (seed::KernelPathSupported(path)) paths.push_back(path);
    }
    return paths;
}

std::string KernelPathParamName(const ::testing::TestParamInfo<seed::KernelPath>& info) {
    return seed::KernelPathName(info.param);
}

ScopedKernelPath::ScopedKernelPath(seed::KernelPath path) : previous_(seed::ActiveKernelPath()) {
    // A failed force would silently test another path; make it loud.
    if (!seed::ForceKernelPath(path)) {
        ADD_FAILURE() << "kernel path " << seed::KernelPathName(path) << " could not be forced";
    }
    // Catches a force that reports success yet leaves another path active.
    EXPECT_EQ(seed::ActiveKernelPath(), path);
}

ScopedKernelPath::~ScopedKernelPath() { seed::ForceKernelPath(previous_); }

}  // namespace fernix::test
