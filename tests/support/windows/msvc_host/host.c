/*
 * A host as an MSVC toolchain builds it: linked against fernix.lib, calling
 * through fernix.h, nothing of the C runtime (built here with clang for the
 * MSVC target and lld-link, so no MSVC libraries are needed). A round trip
 * through ECB and CBC long enough for the SIMD kernels, then "ok".
 */
#include <stdint.h>

#include "fernix.h"

__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, unsigned long size,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

enum { kLength = 16 * 9 + 3, kRounded = 16 * 10 };

static void Say(const char *text) {
    unsigned long size = 0, written = 0;
    while (text[size] != '\0') ++size;
    WriteFile(GetStdHandle((unsigned long)-11), text, size, &written, 0);
}

static int Same(const unsigned char *a, const unsigned char *b, int n) {
    for (int i = 0; i < n; ++i) {
        if (a[i] != b[i]) return 0;
    }
    return 1;
}

static int RoundTrip(void) {
    unsigned char key[16], iv[16], plain[kRounded], sealed[kRounded], opened[kRounded];
    uint32_t round_keys[32];
    for (int i = 0; i < 16; ++i) {
        key[i] = (unsigned char)(i * 17 + 1);
        iv[i] = (unsigned char)(255 - i);
    }
    for (int i = 0; i < kRounded; ++i) plain[i] = (unsigned char)(i < kLength ? i * 5 + 3 : 0);
    if (SeedEncRoundKey(round_keys, key) != round_keys) return 0;
    if (SeedEncrypt(plain, sealed, kLength, round_keys) != kRounded) return 0;
    if (Same(plain, sealed, kRounded)) return 0;
    if (SeedDecrypt(sealed, opened, kRounded, round_keys) != kRounded) return 0;
    if (!Same(plain, opened, kRounded)) return 0;
    if (SeedCBCEncrypt(plain, sealed, kLength, round_keys, iv) != kRounded) return 0;
    if (SeedCBCDecrypt(sealed, opened, kRounded, round_keys, iv) != kRounded) return 0;
    return Same(plain, opened, kRounded);
}

void __stdcall HostMain(void) {
    const int ok = RoundTrip();
    Say(ok ? "fernix.lib host: ok\n" : "fernix.lib host: round trip failed\n");
    ExitProcess(ok ? 0 : 1);
}
