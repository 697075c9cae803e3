// The built shared library defines exactly its public functions and carries
// the name hosts load it by (SONAME, DLL name).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/library_exports.hpp"

namespace {

// The library's whole interface, as declared in fernix.h. Nothing else may
// be exported.
const std::set<std::string> kInterface = {
    "FernixSend",      "SeedEncRoundKey",  "SeedEncrypt",     "SeedDecrypt",     "SeedCBCEncrypt",
    "SeedCBCDecrypt",  "SeedReadUserKey",  "SeedWriteUserKey", "SeedEncryptFile", "SeedDecryptFile",
};

class LibraryExports : public ::testing::Test {
protected:
    void SetUp() override {
        info_ = fernix::test::ReadLibraryExports(FERNIX_LIBRARY_FILE);
        ASSERT_EQ(info_.error, "");
    }

    fernix::test::LibraryExports info_;
};

TEST_F(LibraryExports, DefinesOnlyTheInterfaceFunctions) {
    for (const std::string& name : info_.defined) {
        EXPECT_TRUE(kInterface.count(name)) << "exported but not part of the interface: " << name;
    }
    for (const std::string& name : kInterface) {
        EXPECT_TRUE(info_.defined.count(name)) << "missing export: " << name;
    }
}

TEST_F(LibraryExports, CarriesTheNameHostsLoad) { EXPECT_EQ(info_.name, fernix::test::kLibraryLoadName); }

}  // namespace
