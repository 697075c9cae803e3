#include "support/random_hook.hpp"

#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fernix::test {
namespace {
RandomHook g_hook;
}  // namespace

ScopedRandomHook::ScopedRandomHook(RandomHook hook) { g_hook = std::move(hook); }
ScopedRandomHook::~ScopedRandomHook() { g_hook = nullptr; }

const char* PartialRandomUnavailable() { return nullptr; }

}  // namespace fernix::test

// The library draws through getrandom; this definition takes the C
// library's place in every program that links the hook.
extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
    if (fernix::test::g_hook) return fernix::test::g_hook(buffer, length);
    return syscall(SYS_getrandom, buffer, length, flags);
}
