// What the exports that handle keys leave in the vector registers: each
// call is made from a few instructions of assembly that store every vector
// register the moment it returns (XMM, or YMM with AVX, and ZMM16-31 with
// AVX-512), and no stored register may hold a round-key word or a word of
// the key. Every kernel path, every length class of the kernels, the key
// schedule. x86-64 System V only (Linux): the snapshot is written in its
// calling convention.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fernix.h"
#include "support/kernel_paths.hpp"
#include "support/residue_cases.hpp"
#include "support/secret_words.hpp"
#include "support/seed_test_util.hpp"

#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__)
#  define FERNIX_REGISTER_SNAPSHOT 1
#else
#  define FERNIX_REGISTER_SNAPSHOT 0
#endif

#if FERNIX_REGISTER_SNAPSHOT
// void fernix_test_call_and_snapshot(void (*fn)(void*), void* arg, unsigned char* out, int form)
// form 0: XMM0-15 (16 bytes each), 1: YMM0-15 (32 each), 2: YMM0-15 then ZMM16-31 (64 each).
__asm__(R"(
    .text
    .p2align 4
    .type fernix_test_call_and_snapshot, @function
fernix_test_call_and_snapshot:
    push %rbx
    push %r12
    push %r13
    mov %rdx, %rbx
    mov %ecx, %r12d
    mov %rdi, %rax
    mov %rsi, %rdi
    call *%rax
    test %r12d, %r12d
    jnz 1f
    movdqu %xmm0, 0(%rbx)
    movdqu %xmm1, 16(%rbx)
    movdqu %xmm2, 32(%rbx)
    movdqu %xmm3, 48(%rbx)
    movdqu %xmm4, 64(%rbx)
    movdqu %xmm5, 80(%rbx)
    movdqu %xmm6, 96(%rbx)
    movdqu %xmm7, 112(%rbx)
    movdqu %xmm8, 128(%rbx)
    movdqu %xmm9, 144(%rbx)
    movdqu %xmm10, 160(%rbx)
    movdqu %xmm11, 176(%rbx)
    movdqu %xmm12, 192(%rbx)
    movdqu %xmm13, 208(%rbx)
    movdqu %xmm14, 224(%rbx)
    movdqu %xmm15, 240(%rbx)
    jmp 3f
1:
    vmovdqu %ymm0, 0(%rbx)
    vmovdqu %ymm1, 32(%rbx)
    vmovdqu %ymm2, 64(%rbx)
    vmovdqu %ymm3, 96(%rbx)
    vmovdqu %ymm4, 128(%rbx)
    vmovdqu %ymm5, 160(%rbx)
    vmovdqu %ymm6, 192(%rbx)
    vmovdqu %ymm7, 224(%rbx)
    vmovdqu %ymm8, 256(%rbx)
    vmovdqu %ymm9, 288(%rbx)
    vmovdqu %ymm10, 320(%rbx)
    vmovdqu %ymm11, 352(%rbx)
    vmovdqu %ymm12, 384(%rbx)
    vmovdqu %ymm13, 416(%rbx)
    vmovdqu %ymm14, 448(%rbx)
    vmovdqu %ymm15, 480(%rbx)
    cmp $2, %r12d
    jne 2f
    vmovdqu64 %zmm16, 512(%rbx)
    vmovdqu64 %zmm17, 576(%rbx)
    vmovdqu64 %zmm18, 640(%rbx)
    vmovdqu64 %zmm19, 704(%rbx)
    vmovdqu64 %zmm20, 768(%rbx)
    vmovdqu64 %zmm21, 832(%rbx)
    vmovdqu64 %zmm22, 896(%rbx)
    vmovdqu64 %zmm23, 960(%rbx)
    vmovdqu64 %zmm24, 1024(%rbx)
    vmovdqu64 %zmm25, 1088(%rbx)
    vmovdqu64 %zmm26, 1152(%rbx)
    vmovdqu64 %zmm27, 1216(%rbx)
    vmovdqu64 %zmm28, 1280(%rbx)
    vmovdqu64 %zmm29, 1344(%rbx)
    vmovdqu64 %zmm30, 1408(%rbx)
    vmovdqu64 %zmm31, 1472(%rbx)
2:
    vzeroupper
3:
    pop %r13
    pop %r12
    pop %rbx
    ret
    .size fernix_test_call_and_snapshot, .-fernix_test_call_and_snapshot
)");
extern "C" void fernix_test_call_and_snapshot(void (*fn)(void*), void* arg, unsigned char* out, int form);
#endif  // FERNIX_REGISTER_SNAPSHOT

namespace fernix::test {
namespace {

using seed::KernelPath;

using residue::kKey;
using residue::kLengths;

#if FERNIX_REGISTER_SNAPSHOT
constexpr std::size_t kSnapshotBytes = 16 * 32 + 16 * 64;

// Called from the snapshot code: one call of the work, nothing after it.
[[gnu::noinline]] void RunWork(void* work) { (*static_cast<const std::function<void()>*>(work))(); }
#endif

class RegisterResidue : public OnEveryKernelPath {
protected:
    void SetUp() override {
#if !FERNIX_REGISTER_SNAPSHOT
        GTEST_SKIP() << "the register snapshot is written for x86-64 Linux";
#endif
    }

    // Fails with the registers that held a word of kKey's after work.
    void ExpectNoResidue(const std::string& what, const std::function<void()>& work) {
#if FERNIX_REGISTER_SNAPSHOT
        const int form = __builtin_cpu_supports("avx512f") ? 2 : __builtin_cpu_supports("avx") ? 1 : 0;
        std::vector<unsigned char> snapshot(kSnapshotBytes, 0);
        fernix_test_call_and_snapshot(RunWork, const_cast<std::function<void()>*>(&work), snapshot.data(), form);
        const std::set<std::uint32_t> secret = SecretWords(kKey);
        std::vector<std::string> found;
        for (std::size_t at = 0; at + 4 <= snapshot.size(); at += 4) {
            std::uint32_t v;
            std::memcpy(&v, snapshot.data() + at, 4);
            if (secret.count(v) == 0) continue;
            const std::size_t ymm = form == 0 ? 16 : 32;
            found.push_back(at < 16 * ymm ? "register " + std::to_string(at / ymm)
                                          : "register " + std::to_string(16 + (at - 16 * ymm) / 64));
        }
        EXPECT_TRUE(found.empty()) << what << " left key words in " << testing::PrintToString(found);
#else
        (void)what;
        (void)work;
#endif
    }
};

TEST_P(RegisterResidue, KeyScheduleLeavesNothing) {
    RoundKeys rk{};
    ExpectNoResidue("SeedEncRoundKey", [&] { SeedEncRoundKey(rk.data(), kKey.data()); });
    EXPECT_EQ(rk, MakeRoundKeys(kKey));
}

TEST_P(RegisterResidue, BufferOperationsLeaveNothing) {
    const RoundKeys rk = MakeRoundKeys(kKey);
    for (const residue::BufferExport& op : residue::kBufferExports) {
        for (const std::int32_t length : kLengths) {
            for (const bool in_place : {false, true}) {
                Bytes src = TestRandom(static_cast<std::uint32_t>(length)).Take(static_cast<std::size_t>(length) + 16);
                Bytes dst(src.size());
                std::int32_t written = 0;
                ExpectNoResidue(std::string(op.name) + " of " + std::to_string(length) + " bytes" +
                                    (in_place ? " in place" : ""),
                                [&] { written = op.run(src.data(), in_place ? src.data() : dst.data(), length, rk.data()); });
                EXPECT_EQ(written, (length + 15) / 16 * 16) << op.name;
            }
        }
    }
}

INSTANTIATE_ON_KERNEL_PATHS(RegisterResidue);

}  // namespace
}  // namespace fernix::test
