#pragma once

// Where the program's files live.
//
// executableFolder(): the folder of the running program (/proc/self/exe); the filter
// plugins, NPClient.so and demo.avi are installed there.
//
// applicationFolder(): the folder that holds "Kelvane.ini", "Games.ini" and "Profiles/".
// It is, in this order of preference:
//   1. $KELVANE_APP_DIR when set and not empty (tests and the headless runner use it to
//      point the program at a folder of their own), created when missing;
//   2. the executable's folder when it is a writable folder, so that an unpacked folder is a
//      portable installation;
//   3. $XDG_CONFIG_HOME/kelvane (when XDG_CONFIG_HOME is an absolute path), otherwise
//      $HOME/.config/kelvane, created when missing (an installation under /usr).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

std::filesystem::path executableFolder();
std::filesystem::path applicationFolder();

// Looks up an environment variable; std::nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The decision behind applicationFolder(), for a given executable folder and environment.
// Creates the chosen folder when it does not exist; returns an empty path when no folder
// can be found or created.
std::filesystem::path applicationFolder(const std::filesystem::path& executableFolder,
                                        const EnvironmentLookup& environment);
