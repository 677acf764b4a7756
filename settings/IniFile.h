#pragma once

// One INI file, read and written by its path with the rules of the platform's
// private-profile functions: section and key names match without regard to (ASCII) case,
// spaces around names and values are ignored, a value in double quotes reads without them,
// ";" starts a comment line, lines not understood are kept as they are. A write takes
// effect in the file at once; every write replaces the file atomically (temporary file in
// the same folder, then rename), so a crash never leaves half a file. The parsed file is
// kept in memory between calls and re-read when the file changes on disk.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A write the system refused: "Unable to write to <path>".
class IniWriteError : public std::runtime_error {
public:
    explicit IniWriteError(const std::filesystem::path& path);
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class IniFile {
public:
    explicit IniFile(std::filesystem::path path);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    const std::filesystem::path& path() const;

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue);
    // Decimal, "$" hexadecimal or "0x" hexadecimal; anything else reads as the default.
    std::int32_t ReadInteger(std::string_view section, std::string_view key,
                             std::int32_t defaultValue);
    // An integer, true when not 0.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue);

    bool SectionExists(std::string_view section);
    bool ValueExists(std::string_view section, std::string_view key);
    // The section's key=value lines in file order (names and values as in the file).
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section);

    // An existing key is replaced in its place, a new key goes at the end of its section, a
    // new section at the end of the file. Throw IniWriteError when the file cannot be written.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value); // "1" / "0"
    void EraseSection(std::string_view section);

private:
    struct Impl;
    Impl* impl_;
};
