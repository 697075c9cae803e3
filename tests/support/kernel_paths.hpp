// Runs cipher tests once per kernel path that this CPU supports, so every
// path meets the same vectors and properties. New paths are picked up from
// the dispatch's list with no test edit.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "seed/seed_dispatch.hpp"

namespace fernix::seed {

// Lets test names and failure messages show the path's name.
inline void PrintTo(KernelPath path, std::ostream* os) { *os << KernelPathName(path); }

}  // namespace fernix::seed

namespace fernix::test {

// The paths of seed::kAllKernelPaths that this CPU and build can run.
std::vector<seed::KernelPath> SupportedKernelPaths();

// Test-name suffix for a parameterised suite: the path's name.
std::string KernelPathParamName(const ::testing::TestParamInfo<seed::KernelPath>& info);

// Forces a path for its lifetime and restores the one active before.
class ScopedKernelPath {
public:
    explicit ScopedKernelPath(seed::KernelPath path);
    ~ScopedKernelPath();
    ScopedKernelPath(const ScopedKernelPath&) = delete;
    ScopedKernelPath& operator=(const ScopedKernelPath&) = delete;

private:
    seed::KernelPath previous_;
};

// Fixture for suites that run on every path: the parameter's path is
// active for the whole test.
class OnEveryKernelPath : public ::testing::TestWithParam<seed::KernelPath> {
protected:
    ScopedKernelPath path_{GetParam()};
};

}  // namespace fernix::test

// INSTANTIATE_ON_KERNEL_PATHS(Suite) runs every TEST_P of Suite on each path.
#define INSTANTIATE_ON_KERNEL_PATHS(suite)                                        \
    INSTANTIATE_TEST_SUITE_P(                                                     \
        KernelPaths, suite, ::testing::ValuesIn(::fernix::test::SupportedKernelPaths()), \
        ::fernix::test::KernelPathParamName)
