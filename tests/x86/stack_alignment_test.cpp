// The 32-bit DLL called as 32-bit Windows callers call it: through its
// export table by the plain names, with the stack only 4-byte aligned (4, 8
// or 12 bytes off the 16 that i686 code assumes at a call), each function
// removing exactly its own arguments (__stdcall). Every export takes a path
// that does real work: the SIMD kernel for long runs, the key and data
// files, and a TLS exchange with the development server.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fernix.h"
#include "support/exchange_fixture.hpp"

// cdecl: copies count argument words below a stack pointer that is
// misalignment bytes off 16, calls function there, and reports how many
// bytes of arguments the callee removed.
extern "C" std::int32_t CallMisaligned(const void* function, const std::uint32_t* arguments,
                                       std::uint32_t count, std::uint32_t misalignment,
                                       std::uint32_t* popped) __asm__("fernix_call_misaligned");
// __stdcall with one argument: returns the stack pointer at its entry.
extern "C" char fernix_stack_probe __asm__("fernix_stack_probe");

__asm__(R"(
    .text
    .globl fernix_call_misaligned
fernix_call_misaligned:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 16(%ebp), %ecx
    leal 0(,%ecx,4), %eax
    movl %esp, %edx
    subl %eax, %edx
    andl $-16, %edx
    subl 20(%ebp), %edx
    movl %edx, %esp
    movl %esp, %edi
    movl 12(%ebp), %esi
    cld
    rep movsl
    movl %esp, %ebx
    call *8(%ebp)
    movl %esp, %ecx
    subl %ebx, %ecx
    movl 24(%ebp), %edx
    movl %ecx, (%edx)
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .globl fernix_stack_probe
fernix_stack_probe:
    movl %esp, %eax
    ret $4
)");

namespace fernix::test {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::uint32_t kMisalignments[] = {4, 8, 12};

std::uint32_t Word(std::int32_t v) { return static_cast<std::uint32_t>(v); }
template <class T>
std::uint32_t Word(T* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

class MisalignedStack : public ExchangeFixture {
protected:
    void SetUp() override {
        dll_ = LoadLibraryA(FERNIX_LIBRARY_FILE);
        ASSERT_NE(dll_, nullptr) << "cannot load " << FERNIX_LIBRARY_FILE;
    }
    void TearDown() override {
        if (dll_ != nullptr) FreeLibrary(dll_);
    }

    // The export called with the stack misalignment bytes off; the callee
    // must have removed 4 bytes per argument.
    template <class... A>
    std::int32_t Call(const char* name, std::uint32_t misalignment, A... args) {
        const void* function = reinterpret_cast<const void*>(GetProcAddress(dll_, name));
        EXPECT_NE(function, nullptr) << "no export " << name;
        if (function == nullptr) return INT32_MIN;
        const std::uint32_t words[] = {Word(args)...};
        std::uint32_t popped = 0;
        const std::int32_t result = CallMisaligned(function, words, sizeof...(A), misalignment, &popped);
        EXPECT_EQ(popped, 4 * sizeof...(A)) << name << " removed other than its arguments";
        return result;
    }

    HMODULE dll_ = nullptr;
};

TEST_F(MisalignedStack, TheCallReallyLeavesTheStackOffSixteen) {
    for (std::uint32_t m : kMisalignments) {
        std::uint32_t popped = 0;
        const std::uint32_t zero = 0;
        const auto entry = static_cast<std::uint32_t>(CallMisaligned(&fernix_stack_probe, &zero, 1, m, &popped));
        // At a 16-aligned call the callee sees esp + 4 on a multiple of 16.
        EXPECT_EQ((entry + 4) % 16, (16 - m) % 16) << "misalignment " << m;
        EXPECT_EQ(popped, 4u);
    }
}

TEST_F(MisalignedStack, EveryExportWorksAsWithAnAlignedStack) {
    StartServer();
    unsigned char key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(0x31 * i + 7);
    const unsigned char iv[16] = {0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x0F};
    std::uint32_t expected_keys[32];
    SeedEncRoundKey(expected_keys, key);

    // Long enough for the SIMD kernels' whole batches and a tail.
    constexpr std::int32_t kLength = 4096 + 16 * 7 + 5;
    constexpr std::int32_t kRounded = (kLength + 15) / 16 * 16;
    Bytes plain(kRounded, 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(kLength); ++i) plain[i] = static_cast<unsigned char>(i * 7 + i / 251);
    Bytes ecb(kRounded), cbc(kRounded);
    SeedEncrypt(plain.data(), ecb.data(), kLength, expected_keys);
    SeedCBCEncrypt(plain.data(), cbc.data(), kLength, expected_keys, iv);
    char expected_reply[257] = {};
    ASSERT_EQ(FernixSend("127.0.0.1", port(), "misaligned", expected_reply), 0);
    dir_.Write("plain.txt", std::string(1000, 'p') + "header and body");

    for (std::uint32_t m : kMisalignments) {
        SCOPED_TRACE("stack " + std::to_string(m) + " bytes off 16");
        std::uint32_t round_keys[32] = {};
        EXPECT_EQ(static_cast<std::uint32_t>(Call("SeedEncRoundKey", m, round_keys, key)), Word(round_keys));
        EXPECT_EQ(0, std::memcmp(round_keys, expected_keys, sizeof round_keys));

        Bytes out(kRounded), back(kRounded);
        EXPECT_EQ(Call("SeedEncrypt", m, plain.data(), out.data(), kLength, round_keys), kRounded);
        EXPECT_EQ(out, ecb);
        EXPECT_EQ(Call("SeedDecrypt", m, out.data(), back.data(), kRounded, round_keys), kRounded);
        EXPECT_EQ(back, plain);
        EXPECT_EQ(Call("SeedCBCEncrypt", m, plain.data(), out.data(), kLength, round_keys, iv), kRounded);
        EXPECT_EQ(out, cbc);
        EXPECT_EQ(Call("SeedCBCDecrypt", m, out.data(), back.data(), kRounded, round_keys, iv),
                  kRounded);
        EXPECT_EQ(back, plain);

        unsigned char read_back[16] = {};
        EXPECT_EQ(Call("SeedWriteUserKey", m, "userkey.bin", key), 1);
        EXPECT_EQ(Call("SeedReadUserKey", m, "userkey.bin", read_back), 1);
        EXPECT_EQ(0, std::memcmp(read_back, key, 16));
        EXPECT_EQ(Call("SeedEncryptFile", m, "plain.txt", "sealed.bin", "userkey.bin", 1000), 1);
        EXPECT_EQ(Call("SeedDecryptFile", m, "sealed.bin", "opened.txt", "userkey.bin", 1000), 1);
        const std::string opened = dir_.Read("opened.txt");
        EXPECT_EQ(opened.substr(0, 1015), dir_.Read("plain.txt"));

        char reply[257] = {};
        EXPECT_EQ(Call("FernixSend", m, "127.0.0.1", port(), "misaligned", reply), 0);
        EXPECT_EQ(0, std::memcmp(reply, expected_reply, sizeof reply));
    }
}

}  // namespace
}  // namespace fernix::test
