/*
 * Reads an ELF shared library's exports straight from the file, without loading it.
 * ReadLibraryExports checks the magic and picks the 32-bit or 64-bit record types, then
 * ReadDynamic walks the section headers: the dynamic symbol table gives the defined names, the
 * dynamic section gives the SONAME. Failures come back as text in the result's error field.
 */
#include "support/library_exports.hpp"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace fernix::test {

const char* const kLibraryLoadName = "libfernix.so.1";

namespace {

template <typename Ehdr, typename Shdr, typename Sym, typename Dyn, typename Bind, typename Type>
LibraryExports ReadDynamic(const std::vector<char>& file, Bind bind_of, Type type_of) {
    LibraryExports info;
    // Subtracting after the first test avoids a sum that could wrap: in a 100-byte file, offset 90
    // with size 20 fails because 20 > 10.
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
        // strnlen stops at the table's end if the terminating NUL is missing.
        return std::string(start, strnlen(start, table.sh_size - offset));
    };
    bool saw_dynsym = false;
    for (const Shdr& s : sections) {
        // For both section types sh_link is the index of the string table that holds their names.
        if ((s.sh_type != SHT_DYNSYM && s.sh_type != SHT_DYNAMIC) || s.sh_link >= sections.size()) continue;
        if (!fits(s.sh_offset, s.sh_size)) return {{}, {}, "truncated section"};
        const Shdr& names = sections[s.sh_link];
        if (s.sh_type == SHT_DYNSYM) {
            saw_dynsym = true;
            for (std::size_t off = 0; off + sizeof(Sym) <= s.sh_size; off += sizeof(Sym)) {
                Sym sym;
                // Copied, because a file offset need not be aligned for the struct.
                std::memcpy(&sym, file.data() + s.sh_offset + off, sizeof sym);
                // Undefined entries are imports; absolute ones name symbol versions.
                if (sym.st_shndx == SHN_UNDEF || sym.st_shndx == SHN_ABS) continue;
                // Local symbols cannot be linked against from outside.
                if (bind_of(sym.st_info) == STB_LOCAL || type_of(sym.st_info) == STT_SECTION) continue;
                info.defined.insert(strings(names, sym.st_name));
            }
        } else {
            for (std::size_t off = 0; off + sizeof(Dyn) <= s.sh_size; off += sizeof(Dyn)) {
                Dyn d;
                std::memcpy(&d, file.data() + s.sh_offset + off, sizeof d);
                // DT_SONAME holds an offset into the string table, not the text.
                if (d.d_tag == DT_SONAME) info.name = strings(names, d.d_un.d_val);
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

}  // namespace

LibraryExports ReadLibraryExports(const char* path) {
    const std::vector<char> file = ReadFile(path);
    // ReadFile gives an empty vector for a file it cannot open, so empty and missing files share
    // this error.
    if (file.empty()) return {{}, {}, std::string("cannot read ") + path};
    // The size test comes first, so the magic and class bytes exist when they are read.
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        return {{}, {}, std::string(path) + " is not ELF"};
    }
    if (file[EI_CLASS] == ELFCLASS64) {
        return ReadDynamic<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, Elf64_Dyn>(
            file, [](unsigned char i) { return ELF64_ST_BIND(i); }, [](unsigned char i) { return ELF64_ST_TYPE(i); });
    }
    return ReadDynamic<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, Elf32_Dyn>(
        file, [](unsigned char i) { return ELF32_ST_BIND(i); }, [](unsigned char i) { return ELF32_ST_TYPE(i); });
}

}  // namespace fernix::test
