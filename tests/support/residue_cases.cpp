/*
 * Puts the four buffer exports behind one function pointer type, so a test can loop over them by
 * name.
 */
#include "support/residue_cases.hpp"

#include "fernix.h"

namespace fernix::test::residue {
namespace {

const unsigned char kIv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

}  // namespace

// The captureless generic lambdas take their parameter types from the conversion to
// BufferOperation.
const BufferExport kBufferExports[4] = {
    {"SeedEncrypt", [](auto s, auto d, auto n, auto rk) { return SeedEncrypt(s, d, n, rk); }},
    {"SeedDecrypt", [](auto s, auto d, auto n, auto rk) { return SeedDecrypt(s, d, n, rk); }},
    {"SeedCBCEncrypt", [](auto s, auto d, auto n, auto rk) { return SeedCBCEncrypt(s, d, n, rk, kIv); }},
    {"SeedCBCDecrypt", [](auto s, auto d, auto n, auto rk) { return SeedCBCDecrypt(s, d, n, rk, kIv); }},
};

}  // namespace fernix::test::residue
