// Any bytes as an INI file: reading, writing one key and erasing one section never crash
// or hang, and never change what another key reads.

#include "settings/IniFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

namespace {

const std::filesystem::path& workFile() {
    static const std::filesystem::path path = [] {
        // On a memory file system when there is one: every write flushes the file to disk.
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "kelvane-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        static const std::filesystem::path folder = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        return folder / "fuzz.ini";
    }();
    return path;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Section names that the file may hold: the text between "[" and the last "]" of a line.
std::vector<std::string> candidateSections(std::string_view data) {
    std::vector<std::string> names;
    while (!data.empty()) {
        const std::size_t nl = data.find('\n');
        const std::string_view line = trim(data.substr(0, nl));
        data = nl == std::string_view::npos ? std::string_view{} : data.substr(nl + 1);
        if (!line.empty() && line.front() == '[') {
            const std::size_t close = line.rfind(']');
            if (close != std::string_view::npos && close > 0) {
                names.emplace_back(trim(line.substr(1, close - 1)));
            }
        }
    }
    return names;
}

using Snapshot = std::map<std::pair<std::string, std::string>, std::string>;

// Every key readable in the candidate sections, by lower-case section and key.
Snapshot readAll(IniFile& ini, const std::vector<std::string>& sections) {
    Snapshot values;
    for (const std::string& section : sections) {
        for (const auto& [key, value] : ini.readSectionValues(section)) {
            const std::string read = ini.readString(section, key, "\x01missing");
            if (read != value) {
                std::abort(); // a listed key must read as listed
            }
            (void)ini.readInteger(section, key, 0);
            values.emplace(std::make_pair(lower(section), lower(key)), read);
        }
    }
    return values;
}

void expectSame(const Snapshot& before, const Snapshot& after, const std::string& section,
                const std::string& key) {
    for (const auto& [name, value] : before) {
        if (name.first == section && (key.empty() || name.second == key)) {
            continue; // what the operation changed
        }
        const auto it = after.find(name);
        if (it == after.end() || it->second != value) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 65536) {
        return 0;
    }
    const std::uint8_t choice = data[0];
    const std::uint8_t eraseChoice = data[1];
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::filesystem::path& path = workFile();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    std::vector<std::string> sections = candidateSections(text);
    sections.emplace_back("Fuzz");

    IniFile ini(path);
    const Snapshot before = readAll(ini, sections);

    // Write one key: an existing key of a section, a new key of it, or a new section.
    const std::string& section = sections[choice % sections.size()];
    const auto keys = ini.readSectionValues(section);
    const std::string key =
        (choice & 0x80) && !keys.empty() ? keys[choice % keys.size()].first : "NewKey";
    try {
        ini.writeString(section, key, "written");
    } catch (const IniWriteError&) {
        return 0; // refused names leave the file alone
    }
    if (ini.readString(section, key, "") != "written") {
        std::abort();
    }
    IniFile fresh(path);
    if (fresh.readString(section, key, "") != "written") {
        std::abort();
    }
    const std::string sectionKey = lower(trim(section));
    const std::string keyKey = lower(trim(key));
    expectSame(before, readAll(ini, sections), sectionKey, keyKey);
    const Snapshot afterWrite = readAll(fresh, sections);
    expectSame(before, afterWrite, sectionKey, keyKey);

    // Erase one section: every other section reads as before.
    const std::string& erased = sections[eraseChoice % sections.size()];
    ini.eraseSection(erased);
    IniFile reread(path);
    if (reread.sectionExists(erased)) {
        std::abort();
    }
    expectSame(afterWrite, readAll(reread, sections), lower(trim(erased)), "");
    return 0;
}
