// The built shared library defines exactly its public functions and carries
// the SONAME hosts link against. Reads the ELF dynamic symbol table itself,
// so no tool has to be installed.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// The library's whole interface, as declared in fernix.h. Nothing else may
// be exported.
const std::set<std::string> kInterface = {
    "FernixSend",      "SeedEncRoundKey",  "SeedEncrypt",     "SeedDecrypt",     "SeedCBCEncrypt",
    "SeedCBCDecrypt",  "SeedReadUserKey",  "SeedWriteUserKey", "SeedEncryptFile", "SeedDecryptFile",
};

// Exports already built; the rest of kInterface joins this list as it lands.
const std::set<std::string> kRequired = {
    "SeedEncRoundKey", "SeedEncrypt", "SeedDecrypt", "SeedCBCEncrypt", "SeedCBCDecrypt",
};

struct DynamicInfo {
    std::set<std::string> defined;
    std::string soname;
    std::string error;  // empty when the file was read in full
};

template <typename Ehdr, typename Shdr, typename Sym, typename Dyn, typename Bind, typename Type>
DynamicInfo ReadDynamic(const std::vector<char>& file, Bind bind_of, Type type_of) {
    DynamicInfo info;
    auto fits = [&](std::size_t offset, std::size_t size) { return offset <= file.size() && size <= file.size() - offset; };
    if (!fits(0, sizeof(Ehdr))) return {{}, {}, "truncated ELF header"};
    Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    if (eh.e_shentsize != sizeof(Shdr) || !fits(eh.e_shoff, std::size_t{eh.e_shnum} * sizeof(Shdr))) {
        return {{}, {}, "bad section header table"};
    }
    std::vector<Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), file.data() + eh.e_shoff, sections.size() * sizeof(Shdr));
    auto strings = [&](const Shdr& table, std::size_t offset) -> std::string {
        if (offset >= table.sh_size || !fits(table.sh_offset, table.sh_size)) return {};
        const char* start = file.data() + table.sh_offset + offset;
        return std::string(start, strnlen(start, table.sh_size - offset));
    };
    bool saw_dynsym = false;
    for (const Shdr& s : sections) {
        if ((s.sh_type != SHT_DYNSYM && s.sh_type != SHT_DYNAMIC) || s.sh_link >= sections.size()) continue;
        if (!fits(s.sh_offset, s.sh_size)) return {{}, {}, "truncated section"};
        const Shdr& names = sections[s.sh_link];
        if (s.sh_type == SHT_DYNSYM) {
            saw_dynsym = true;
            for (std::size_t off = 0; off + sizeof(Sym) <= s.sh_size; off += sizeof(Sym)) {
                Sym sym;
                std::memcpy(&sym, file.data() + s.sh_offset + off, sizeof sym);
                // Undefined entries are imports; absolute ones name symbol versions.
                if (sym.st_shndx == SHN_UNDEF || sym.st_shndx == SHN_ABS) continue;
                if (bind_of(sym.st_info) == STB_LOCAL || type_of(sym.st_info) == STT_SECTION) continue;
                info.defined.insert(strings(names, sym.st_name));
            }
        } else {
            for (std::size_t off = 0; off + sizeof(Dyn) <= s.sh_size; off += sizeof(Dyn)) {
                Dyn d;
                std::memcpy(&d, file.data() + s.sh_offset + off, sizeof d);
                if (d.d_tag == DT_SONAME) info.soname = strings(names, d.d_un.d_val);
            }
        }
    }
    if (!saw_dynsym) info.error = "no .dynsym section";
    return info;
}

std::vector<char> ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LibraryExports : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<char> file = ReadFile(FERNIX_LIBRARY_FILE);
        ASSERT_FALSE(file.empty()) << "cannot read " << FERNIX_LIBRARY_FILE;
        if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
            GTEST_SKIP() << FERNIX_LIBRARY_FILE << " is not ELF; this platform checks its exports another way";
        }
        if (file[EI_CLASS] == ELFCLASS64) {
            info_ = ReadDynamic<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, Elf64_Dyn>(
                file, [](unsigned char i) { return ELF64_ST_BIND(i); }, [](unsigned char i) { return ELF64_ST_TYPE(i); });
        } else {
            info_ = ReadDynamic<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, Elf32_Dyn>(
                file, [](unsigned char i) { return ELF32_ST_BIND(i); }, [](unsigned char i) { return ELF32_ST_TYPE(i); });
        }
        ASSERT_EQ(info_.error, "");
    }

    DynamicInfo info_;
};

TEST_F(LibraryExports, DefinesOnlyTheInterfaceFunctions) {
    for (const std::string& name : info_.defined) {
        EXPECT_TRUE(kInterface.count(name)) << "exported but not part of the interface: " << name;
    }
    for (const std::string& name : kRequired) {
        EXPECT_TRUE(info_.defined.count(name)) << "missing export: " << name;
    }
}

TEST_F(LibraryExports, SonameIsMajorVersionOne) { EXPECT_EQ(info_.soname, "libfernix.so.1"); }

}  // namespace
