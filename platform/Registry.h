#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The user's registry: keys holding named string values, kept in an INI file, one section per
// key path (for example "[Software\NaturalPoint\NATURALPOINT\NPClient Location]") with one
// "name=value" line per value. Key paths and value names match without regard to (ASCII)
// case, as the registry does. Every read looks at the file as it is now (another process may
// have changed it); every change replaces the file atomically (temporary file in the same
// folder, then rename), so a crash never leaves half a file.
//
// Use like a registry object: open a key, read and write its values, close it.
class Registry {
public:
    enum class Open { ExistingOnly, CreateIfMissing };

    // $XDG_CONFIG_HOME/kelvane/registry.ini, $XDG_CONFIG_HOME defaulting to ~/.config.
    static std::filesystem::path defaultFile();

    explicit Registry(std::filesystem::path file = defaultFile());

    const std::filesystem::path& file() const { return file_; }

    // Opens the key; with CreateIfMissing a missing key is created (its folder and the file
    // too). False when the key does not exist and may not or cannot be created.
    bool openKey(std::string_view keyPath, Open mode);
    void closeKey();
    bool keyExists(std::string_view keyPath) const;

    // The value of the open key; nullopt when no key is open or the value does not exist.
    std::optional<std::string> readValue(std::string_view name) const;
    // As readValue, with a missing value read as an empty string.
    std::string readString(std::string_view name) const;
    // Sets the value in the open key (appended when new). False when no key is open, the
    // file cannot be written, or the name or value cannot be stored on one line.
    bool writeString(std::string_view name, std::string_view value);

private:
    std::filesystem::path file_;
    std::optional<std::string> key_;
};

} // namespace platform
