// fernix_soak ADDRESS PORT COUNT: COUNT exchanges with FernixSend, then the
// open descriptors and resident memory of this process before and after
// them (after a warm-up, so one-time allocations of OpenSSL are not counted
// as growth). Exit status 1 when an exchange failed or descriptors were
// left behind. Linux: the figures come from /proc/self.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fernix.h"

namespace {

long OpenDescriptors() {
    long count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count - 1;  // the iterator's own
}

long ResidentKib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

int Exchanges(const char* address, std::int32_t port, long count) {
    int failures = 0;
    char reply[257];
    for (long i = 0; i < count; ++i) failures += FernixSend(address, port, "soak", reply) != 0;
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fernix_soak ADDRESS PORT COUNT\n");
        return 2;
    }
    const auto port = static_cast<std::int32_t>(std::strtol(argv[2], nullptr, 10));
    const long count = std::strtol(argv[3], nullptr, 10);
    const int warm_up_failures = Exchanges(argv[1], port, 20);

    const long fds_before = OpenDescriptors();
    const long rss_before = ResidentKib();
    const auto start = std::chrono::steady_clock::now();
    const int failures = Exchanges(argv[1], port, count);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long fds_after = OpenDescriptors();
    const long rss_after = ResidentKib();

    std::printf("exchanges %ld, failed %d (warm-up %d), %.1f s\n", count, failures, warm_up_failures, seconds);
    std::printf("open descriptors %ld before, %ld after\n", fds_before, fds_after);
    std::printf("resident memory %ld KiB before, %ld KiB after\n", rss_before, rss_after);
    return failures == 0 && warm_up_failures == 0 && fds_after <= fds_before ? 0 : 1;
}
