#pragma once

// What kelvane-wine needs to know about a Wine prefix before it changes anything in it:
// whether the folder is a prefix at all and this user's, whether the system's Wine made it
// (only then may the system's Wine be run on it), and whether its wineserver is running.

#include <filesystem>
#include <optional>
#include <string>

namespace winetool {

// Why the folder cannot be used, for the user; nullopt when it is a prefix of this user's:
// a real folder owned by this user holding system.reg, user.reg (regular files of this
// user's) and drive_c.
std::optional<std::string> prefixProblem(const std::filesystem::path& prefix);

// True when the folder sits where Steam keeps Proton prefixes (compatdata/<APPID>/pfx).
bool protonLayout(const std::filesystem::path& prefix);

// The system's Wine: Debian's wine.inf, whose time stamp a prefix records in
// ".update-timestamp" when that Wine has set it up; a prefix recording another stamp belongs
// to another Wine, and running this one on it would upgrade it.
std::filesystem::path systemWineInf();
bool madeBySystemWine(const std::filesystem::path& prefix,
                      const std::filesystem::path& wineInf = systemWineInf());

// The system's Wine loader for a 64-bit or a 32-bit prefix; nullopt when not installed.
std::optional<std::filesystem::path> systemWineLoader(bool win64);

// True when the prefix is a 64-bit one ("#arch=win64" in user.reg, or a syswow64 folder).
bool prefixIsWin64(const std::filesystem::path& prefix);

// True while a wineserver serves this prefix: its lock file is held (in any of the places
// Wine builds put the server folder), or a wineserver process has the prefix open.
bool wineserverRunning(const std::filesystem::path& prefix);

} // namespace winetool
