#pragma once

// "Launch at startup" on a Linux desktop: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/Kelvane.desktop (default ~/.config/autostart) whose command is the
// program's full path followed by "/tray", so that the session starts Kelvane in the tray; the
// installed program is the one the installed desktop entry starts, and the icon is its icon.
// Failures are not reported to the user (the option behaves as the registry entry it stands
// for); the functions answer whether they succeeded so that tests can tell.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ui {

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The entry's file: $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; empty
// when neither is usable.
std::filesystem::path autostartEntryPath(const EnvironmentLookup& environment);
std::filesystem::path autostartEntryPath(); // from the process environment

// The program path as one argument of an Exec line: kept as it is when it holds no reserved
// character, otherwise in double quotes with ", `, $ and \ escaped; % is doubled (field codes)
// and backslashes are doubled once more for the desktop file's string escapes. Empty when the
// path cannot be written on one line.
std::string execArgument(const std::filesystem::path& program);

// The whole entry for a program; empty when the program path cannot be written.
std::string autostartEntry(const std::filesystem::path& program);

// Writes the entry, replacing an existing one in one rename (never half a file); creates the
// autostart folder when missing.
bool writeAutostartEntry(const std::filesystem::path& entryFile,
                         const std::filesystem::path& program);
// Removes the entry; true when it is gone (also when there was none).
bool removeAutostartEntry(const std::filesystem::path& entryFile);

} // namespace ui
