#pragma once

// Wine's registry files (user.reg of a prefix) as text: reading one string value and setting
// one, changing nothing else in the file. Used for prefixes whose Wine is not the system's
// (Proton's), which must never be opened with another Wine.
//
// The format, as Wine writes it: a header ("WINE REGISTRY Version 2", comments, "#arch="),
// then one section per key: "[Key\\Path] <seconds>" (backslashes doubled), an optional
// "#time=<FILETIME in hex>" line, then value lines such as "Name"="text" (backslash and
// quote escaped with a backslash), a blank line between sections. Long values continue on
// the next line after a trailing backslash. Key paths and value names match without regard
// to ASCII case, as in the registry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace winetool {

// The string value `name` of key `keyPath` (single backslashes, "Software\\Vendor\\Key"),
// unescaped; nullopt when the key or value is missing or is not a plain string.
std::optional<std::string> readRegString(const std::string& text, std::string_view keyPath,
                                         std::string_view name);

struct RegEdit {
    std::string text;
    bool changed = false;
};

// Sets the string value, keeping every other byte of the file: an existing value line is
// replaced, a missing value is added at the end of its key, a missing key is appended at the
// end of the file. The key's time stamps take `unixSeconds`. When the value is already
// there, the text comes back unchanged (changed false).
RegEdit setRegString(const std::string& text, std::string_view keyPath, std::string_view name,
                     std::string_view value, std::int64_t unixSeconds);

// True when the text starts like a Wine registry file.
bool looksLikeWineRegistry(const std::string& text);

} // namespace winetool
