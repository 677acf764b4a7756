#pragma once

// One INI file, read and written by its path with the rules of the platform's
// private-profile functions: section and key names match without regard to (ASCII) case,
// spaces around names and values are ignored, a value in a matching pair of double or single
// quotes reads without them,
// ";" starts a comment line, lines not understood are kept as they are. A write takes
// effect in the file at once; every write replaces the file atomically (temporary file in
// the same folder, then rename), so a crash never leaves half a file. The parsed file is
// kept in memory between calls and re-read when the file changes on disk (device, inode, size,
// modification and change times). One thread at a time uses an IniFile object.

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

    // Removes the temporary files that writes of `file` left behind when their process was
    // killed before the rename (their process no longer runs).
    static void removeStaleTemporaries(const std::filesystem::path& file);

    // Why a settings or profile file cannot be used, for the user; empty when it can (a missing
    // file can: it is created). Looks without opening: a FIFO in its place would block or
    // consume someone's data. Symbolic links, FIFOs, folders and devices are refused, and so is
    // a file that cannot be read (it would run on defaults and could not be saved).
    static std::string refusalOf(const std::filesystem::path& file);

    std::string readString(std::string_view section, std::string_view key,
                           std::string_view defaultValue);
    // Decimal, "$" hexadecimal or "0x" hexadecimal; anything else reads as the default.
    std::int32_t readInteger(std::string_view section, std::string_view key,
                             std::int32_t defaultValue);
    // An integer, true when not 0.
    bool readBool(std::string_view section, std::string_view key, bool defaultValue);

    bool sectionExists(std::string_view section);
    bool valueExists(std::string_view section, std::string_view key);
    // The section's key=value lines in file order (names and values as in the file).
    std::vector<std::pair<std::string, std::string>> readSectionValues(std::string_view section);

    // An existing key is replaced in its place, a new key goes at the end of its section, a
    // new section at the end of the file. Throw IniWriteError when the file cannot be written
    // or exists but cannot be read (replacing it would lose its content), and for a name or value
    // that would not read back as written (a line break in it; "=", or a leading ";" or "[", in a
    // key; "]" in a section). A write that changes nothing leaves the file untouched. The file
    // keeps its line ends, byte-order mark, permission bits and every other line; a new file uses
    // LF. A symbolic link is never written through (it could lead to another user's file, or a
    // system file when run as root): writing to one throws IniWriteError.
    void writeString(std::string_view section, std::string_view key, std::string_view value);
    void writeInteger(std::string_view section, std::string_view key, std::int32_t value);
    void writeBool(std::string_view section, std::string_view key, bool value); // "1" / "0"
    void eraseSection(std::string_view section);

    // Groups writes into one replacement of the file: while a Batch is alive, writes change
    // the in-memory file only (reads see them), and the file is replaced once, atomically, by
    // commit(), or by the destructor when commit() was not reached (a write threw: what was
    // written before it still reaches the file). A nested Batch joins the outer one. A failed
    // commit throws IniWriteError, leaves the file as it was and drops the batch's changes.
    // Call commit() to learn whether the file was written: the destructor's commit cannot
    // report a failure. Saving a whole record this way costs one file replacement instead of
    // one per key.
    // Reads in a batch see one version of the file: it is compared with the disk once, when
    // the batch begins, so a whole record loads consistently even while another writer
    // replaces the file.
    class Batch {
    public:
        explicit Batch(IniFile& file);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        void commit();

    private:
        IniFile& file_;
        bool done_ = false;
    };

private:
    struct Impl;
    Impl* impl_;
};
