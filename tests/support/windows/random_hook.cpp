#include "support/random_hook.hpp"

#include <windows.h>

// The import slot through which the library (and OpenSSL) call
// BCryptGenRandom; the hook takes its place while it lives. On x86 the
// slot's name carries the __stdcall decoration of a WINAPI function.
#if defined(__i386__)
extern "C" void* bcrypt_gen_random_slot __asm__("__imp__BCryptGenRandom@16");
#else
extern "C" void* bcrypt_gen_random_slot __asm__("__imp_BCryptGenRandom");
#endif

namespace fernix::test {
namespace {

RandomHook g_hook;
void* g_original = nullptr;

LONG WINAPI HookedGenRandom(void*, PUCHAR buffer, ULONG length, ULONG) {
    constexpr LONG kSuccess = 0, kUnsuccessful = static_cast<LONG>(0xC0000001L);
    // BCryptGenRandom fills the whole request or fails.
    return g_hook(buffer, length) == static_cast<long>(length) ? kSuccess : kUnsuccessful;
}

void SetSlot(void* function) {
    void** slot = &bcrypt_gen_random_slot;
    DWORD protection = 0;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
    *slot = function;
    VirtualProtect(slot, sizeof *slot, protection, &protection);
}

}  // namespace

ScopedRandomHook::ScopedRandomHook(RandomHook hook) {
    g_hook = std::move(hook);
    g_original = bcrypt_gen_random_slot;
    SetSlot(reinterpret_cast<void*>(&HookedGenRandom));
}

ScopedRandomHook::~ScopedRandomHook() {
    SetSlot(g_original);
    g_hook = nullptr;
}

const char* PartialRandomUnavailable() {
    return "BCryptGenRandom fills the whole request or fails; it delivers no pieces and is not interrupted";
}

}  // namespace fernix::test
