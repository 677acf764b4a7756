/*
 * Lists the names a Windows DLL exports by reading the file's own tables, so that a DLL can be
 * recognised without loading it. The whole file goes into a Bytes object, whose reads check their
 * bounds, and the headers are followed from the DOS header through the PE and optional headers to
 * the export directory. The section table is read on the way, because the directory holds
 * addresses in the loaded image that must be turned into file offsets. A read outside the file
 * ends the whole attempt without a result.
 */
#include "tools/kelvane-wine/PeFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace winetool {

namespace {

// Little-endian reads that fail (return false) outside the file.
class Bytes {
public:
    explicit Bytes(std::string data) : data_(std::move(data)) {}
    bool u16(std::size_t at, std::uint32_t& out) const { return read(at, 2, out); }
    bool u32(std::size_t at, std::uint32_t& out) const { return read(at, 4, out); }
    bool cString(std::size_t at, std::string& out) const {
        if (at >= data_.size()) {
            return false;
        }
        // The terminating zero must lie inside the file, and a name may have up to 512 bytes; the
        // limit keeps damaged data from yielding huge names.
        const std::size_t end = data_.find('\0', at);
        if (end == std::string::npos || end - at > 512) {
            return false;
        }
        out = data_.substr(at, end - at);
        return true;
    }

private:
    bool read(std::size_t at, std::size_t width, std::uint32_t& out) const {
        // Written as a subtraction because at + width could wrap around for a huge offset; the
        // first test keeps the subtraction from doing so.
        if (at > data_.size() || data_.size() - at < width) {
            return false;
        }
        out = 0;
        for (std::size_t i = 0; i < width; ++i) {
            // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended. The
            // bytes 50 45 00 00 give 0x00004550.
            out |= static_cast<std::uint32_t>(static_cast<unsigned char>(data_[at + i])) << (8 * i);
        }
        return true;
    }
    std::string data_;
};

struct SectionMap {
    std::uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

} // namespace

// No value means the file is missing or is not a well-formed PE file; an empty list means a valid
// one that exports no names.
std::optional<std::vector<std::string>> peExportNames(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string data;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (data.size() > (64u << 20)) {
        return std::nullopt;
    }
    const Bytes b(std::move(data));
    std::uint32_t mz = 0, peOffset = 0, signature = 0;
    if (!b.u16(0, mz) || mz != 0x5a4d || !b.u32(0x3c, peOffset) || !b.u32(peOffset, signature) ||
        signature != 0x00004550) {
        return std::nullopt;
    }
    const std::size_t coff = peOffset + 4;
    std::uint32_t sectionCount = 0, optionalSize = 0, magic = 0;
    if (!b.u16(coff + 2, sectionCount) || !b.u16(coff + 16, optionalSize)) {
        return std::nullopt;
    }
    const std::size_t optional = coff + 20;
    if (!b.u16(optional, magic) || (magic != 0x10b && magic != 0x20b)) {
        return std::nullopt;
    }
    // The data directories follow the fixed part: 96 bytes for PE32, 112 for PE32+.
    const std::size_t directories = optional + (magic == 0x10b ? 96 : 112);
    std::uint32_t directoryCount = 0;
    // The directory count is the last field of the fixed part, 4 bytes before the directories. The
    // export directory is the first entry, so a count of 0 means there is none to read.
    if (!b.u32(directories - 4, directoryCount)) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    std::uint32_t exportRva = 0, exportSize = 0;
    if (directoryCount == 0 || !b.u32(directories, exportRva) ||
        !b.u32(directories + 4, exportSize)) {
        return std::nullopt;
    }
    if (exportRva == 0) {
        return names;
    }
    std::vector<SectionMap> sections;
    // The section table starts after the optional header, whose size the file states itself.
    const std::size_t table = optional + optionalSize;
    for (std::uint32_t i = 0; i < sectionCount && i < 96; ++i) {
        SectionMap s{};
        const std::size_t at = table + 40 * i;
        if (!b.u32(at + 8, s.virtualSize) || !b.u32(at + 12, s.virtualAddress) ||
            !b.u32(at + 16, s.rawSize) || !b.u32(at + 20, s.rawOffset)) {
            return std::nullopt;
        }
        sections.push_back(s);
    }
    auto offsetOf = [&](std::uint32_t rva, std::size_t& out) {
        for (const SectionMap& s : sections) {
            // With a section at address 0x1000 stored at offset 0x400, address 0x1234 gives 0x400
            // + 0x234 = 0x634.
            const std::uint32_t size = std::max(s.virtualSize, s.rawSize);
            if (rva >= s.virtualAddress && rva - s.virtualAddress < size) {
                out = static_cast<std::size_t>(s.rawOffset) + (rva - s.virtualAddress);
                return true;
            }
        }
        return false;
    };
    std::size_t directory = 0;
    std::uint32_t nameCount = 0, namesRva = 0;
    if (!offsetOf(exportRva, directory) || !b.u32(directory + 24, nameCount) ||
        !b.u32(directory + 32, namesRva) || nameCount > 65536) {
        return std::nullopt;
    }
    std::size_t namesAt = 0;
    if (nameCount > 0 && !offsetOf(namesRva, namesAt)) {
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < nameCount; ++i) {
        std::uint32_t nameRva = 0;
        std::size_t nameAt = 0;
        std::string name;
        // Each table entry is the 4-byte address of a name, so two translations are needed per
        // name. One bad entry rejects the file rather than giving a partial list.
        if (!b.u32(namesAt + 4 * i, nameRva) || !offsetOf(nameRva, nameAt) ||
            !b.cString(nameAt, name)) {
            return std::nullopt;
        }
        names.push_back(name);
    }
    return names;
}

} // namespace winetool
