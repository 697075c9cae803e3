#include "support/random_hook.hpp"

#include <windows.h>

namespace fernix::test {
namespace {

RandomHook g_hook;

using GenRandom = LONG(WINAPI*)(void*, PUCHAR, ULONG, ULONG);

LONG WINAPI HookedGenRandom(void* algorithm, PUCHAR buffer, ULONG length, ULONG flags) {
    constexpr LONG kSuccess = 0, kUnsuccessful = static_cast<LONG>(0xC0000001L);
    if (!g_hook) {
        static const GenRandom real = reinterpret_cast<GenRandom>(
            reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("bcrypt.dll"), "BCryptGenRandom")));
        return real != nullptr ? real(algorithm, buffer, length, flags) : kUnsuccessful;
    }
    // BCryptGenRandom fills the whole request or fails.
    return g_hook(buffer, length) == static_cast<long>(length) ? kSuccess : kUnsuccessful;
}

}  // namespace

ScopedRandomHook::ScopedRandomHook(RandomHook hook) { g_hook = std::move(hook); }
ScopedRandomHook::~ScopedRandomHook() { g_hook = nullptr; }

const char* PartialRandomUnavailable() {
    return "BCryptGenRandom fills the whole request or fails; it delivers no pieces and is not interrupted";
}

}  // namespace fernix::test

// The library calls BCryptGenRandom through its import slot. Defining the
// slot here fills it with the hook for every program that links the hook,
// ahead of bcrypt's import library.
extern "C" {
extern void* __imp_BCryptGenRandom;
void* __imp_BCryptGenRandom = reinterpret_cast<void*>(&fernix::test::HookedGenRandom);
}
