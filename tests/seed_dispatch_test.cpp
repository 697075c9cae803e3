// The kernel is chosen on first use. ctest runs each test in a process of
// its own, so the calls here are the process's first: many threads make them
// at once, which is where a choice that is not safely published would show
// (under ThreadSanitizer as a race, otherwise as threads on different paths).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

#include "fernix.h"
#include "seed/seed_dispatch.hpp"

namespace {

TEST(SeedDispatchFirstUse, ThreadsRacingToTheFirstCallAllGetTheSameResult) {
    constexpr int kThreads = 8;
    std::array<std::uint32_t, 32> rk{};
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    fernix::seed::ScalarKeySchedule(rk.data(), key);  // makes no choice of path
    std::vector<unsigned char> plain(256);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 7);

    std::vector<std::vector<unsigned char>> out(kThreads, std::vector<unsigned char>(plain.size()));
    std::vector<fernix::seed::KernelPath> paths(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            SeedEncrypt(plain.data(), out[t].data(), static_cast<std::int32_t>(plain.size()), rk.data());
            paths[t] = fernix::seed::ActiveKernelPath();
        });
    }
    for (auto& thread : threads) thread.join();

    // Single blocks, after the choice is made: the reference.
    std::vector<unsigned char> expected(plain.size());
    for (std::size_t at = 0; at < plain.size(); at += 16) {
        SeedEncrypt(plain.data() + at, expected.data() + at, 16, rk.data());
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(out[t], expected) << "thread " << t;
        EXPECT_EQ(paths[t], paths[0]) << "thread " << t;
    }
}

}  // namespace
