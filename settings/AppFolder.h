#pragma once

// Where the program's files live.
//
// executableFolder(): the folder of the running program (/proc/self/exe).
//
// programLayout(): where the program's parts are, found from the executable's folder. A
// build folder (or an unpacked one) holds everything beside the program. An installation
// (`cmake --install`, the Debian package) is recognised by its layout, whatever its prefix:
// the program in <prefix>/bin and its parts folder <prefix>/lib/kelvane beside it.
//
// applicationFolder(): the folder that holds "Kelvane.ini", "Games.ini" and "Profiles/".
// It is, in this order of preference:
//   1. $KELVANE_APP_DIR when set and not empty (tests and the headless runner use it to
//      point the program at a folder of their own), created when missing;
//   2. the executable's folder when it is a writable folder that is not an installation, so
//      that an unpacked folder is a portable installation;
//   3. $XDG_CONFIG_HOME/kelvane (when XDG_CONFIG_HOME is an absolute path), otherwise
//      $HOME/.config/kelvane, created when missing (an installation, under /usr or in a
//      writable prefix such as ~/.local alike: nothing is ever written into one).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

std::filesystem::path executableFolder();
std::filesystem::path applicationFolder();

struct ProgramLayout {
    bool installed = false;
    // The filter plugins, NPClient.so, SimConnect.so, the Windows DLLs and helper programs.
    std::filesystem::path partsFolder;
    // "demo.avi" and its true poses.
    std::filesystem::path dataFolder;
};
ProgramLayout programLayout(const std::filesystem::path& executableFolder);

// Looks up an environment variable; std::nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The decision behind applicationFolder(), for a given executable folder and environment.
// Creates the chosen folder when it does not exist; returns an empty path when no folder
// can be found or created.
std::filesystem::path applicationFolder(const std::filesystem::path& executableFolder,
                                        const EnvironmentLookup& environment);
