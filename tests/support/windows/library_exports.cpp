/*
 * Lists the exports of a DLL by parsing its file, without loading it. The path leads from the DOS
 * header to the PE header, the optional header and the export directory, whose addresses are
 * turned into file offsets through the section table. Failures come back as text in the result's
 * last field, and a DLL without an export table gives an empty result without an error.
 */
#include "support/library_exports.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace fernix::test {

const char* const kLibraryLoadName = "fernix.dll";

namespace {

// Bounds-checked little-endian reads from the file image.
class Image {
public:
    explicit Image(std::vector<char> bytes) : bytes_(std::move(bytes)) {}
    bool Fits(std::size_t offset, std::size_t size) const {
        // Subtracting after the first test avoids offset + size, which could wrap round for an
        // offset near SIZE_MAX.
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }
    std::uint32_t U32(std::size_t offset) const { return Read<std::uint32_t>(offset); }
    std::uint16_t U16(std::size_t offset) const { return Read<std::uint16_t>(offset); }
    std::string String(std::size_t offset) const {
        if (!Fits(offset, 1)) return {};
        const char* start = bytes_.data() + offset;
        // The string ends at its NUL or at the end of the file, whichever comes first.
        return std::string(start, strnlen(start, bytes_.size() - offset));
    }
    std::size_t size() const { return bytes_.size(); }

private:
    template <typename T>
    T Read(std::size_t offset) const {
        // A read beyond the end gives 0. The copy is by memcpy because offset need not be aligned
        // for T.
        T value{};
        if (Fits(offset, sizeof value)) std::memcpy(&value, bytes_.data() + offset, sizeof value);
        return value;
    }
    std::vector<char> bytes_;
};

struct Section {
    std::uint32_t address, size, file_offset;
};

}  // namespace

LibraryExports ReadLibraryExports(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const Image image{std::vector<char>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
    if (image.size() == 0) return {{}, {}, std::string("cannot read ") + path};
    if (image.U16(0) != 0x5A4D) return {{}, {}, std::string(path) + " is not a PE file"};
    // The DOS header holds the file offset of the PE signature at 0x3C.
    const std::uint32_t pe = image.U32(0x3C);
    // The 24 bytes are the 4-byte signature and the 20-byte file header, which the two reads below
    // stay within.
    if (!image.Fits(pe, 24) || image.U32(pe) != 0x00004550) return {{}, {}, "no PE signature"};
    const std::uint16_t section_count = image.U16(pe + 6);
    const std::uint16_t optional_size = image.U16(pe + 20);
    const std::size_t optional = pe + 24;
    const std::uint16_t magic = image.U16(optional);
    // The first data directory is the export table: 96 bytes into a PE32
    // optional header, 112 into a PE32+ one.
    const std::size_t directories = optional + (magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0);
    // An unknown magic added 0 above, which leaves directories equal to optional.
    if (directories == optional || !image.Fits(directories, 8)) return {{}, {}, "bad optional header"};
    const std::uint32_t export_rva = image.U32(directories);

    std::vector<Section> sections;
    const std::size_t table = optional + optional_size;
    for (std::size_t i = 0; i < section_count; ++i) {
        const std::size_t s = table + 40 * i;
        if (!image.Fits(s, 40)) return {{}, {}, "truncated section table"};
        // The larger of virtual and raw size is kept, so an address within either one is matched
        // to the section.
        sections.push_back({image.U32(s + 12), std::max(image.U32(s + 8), image.U32(s + 16)), image.U32(s + 20)});
    }
    // For a section at 0x1000 with file offset 0x400, address 0x1010 becomes 0x410. An address in
    // no section gives SIZE_MAX, which Fits rejects, so String returns an empty string for it.
    auto offset_of = [&](std::uint32_t rva) -> std::size_t {
        for (const Section& s : sections) {
            if (rva >= s.address && rva - s.address < s.size) return s.file_offset + (rva - s.address);
        }
        return SIZE_MAX;
    };

    LibraryExports info;
    if (export_rva == 0) return info;  // exports nothing
    const std::size_t directory = offset_of(export_rva);
    if (!image.Fits(directory, 40)) return {{}, {}, "export directory outside the file"};
    info.name = image.String(offset_of(image.U32(directory + 12)));
    // With 5 functions and 3 names, the result gets the three names plus "(ordinal only)#3" and
    // "(ordinal only)#4". These numbers keep the entries apart in the set and are not the export
    // ordinals.
    const std::uint32_t function_count = image.U32(directory + 20);
    const std::uint32_t name_count = image.U32(directory + 24);
    const std::size_t names = offset_of(image.U32(directory + 32));
    if (name_count > 0 && !image.Fits(names, std::size_t{name_count} * 4)) return {{}, {}, "bad name table"};
    for (std::uint32_t i = 0; i < name_count; ++i) info.defined.insert(image.String(offset_of(image.U32(names + 4 * i))));
    // Exports by ordinal alone have no name; they count all the same.
    for (std::uint32_t i = name_count; i < function_count; ++i) info.defined.insert("(ordinal only)#" + std::to_string(i));
    return info;
}

}  // namespace fernix::test
