#pragma once

// Finding Proton prefixes: Steam keeps each Windows title's prefix at
// <library>/steamapps/compatdata/<APPID>/pfx, in any of the user's library folders, which
// <steam>/steamapps/libraryfolders.vdf lists (Valve's KeyValues text: quoted keys and
// values, nested in braces; every library is an entry with a "path").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace winetool {

// The "path" values of the library entries in a libraryfolders.vdf text, in file order.
std::vector<std::filesystem::path> parseLibraryFolders(const std::string& vdf);

// Steam's folders for this home (native and Flatpak installations), those that exist.
std::vector<std::filesystem::path> steamRoots(const std::filesystem::path& home);

// Every library folder: the Steam folders and the folders their libraryfolders.vdf lists,
// each once.
std::vector<std::filesystem::path> steamLibraries(const std::filesystem::path& home);

// An APPID is a decimal number.
bool validAppId(std::string_view appId);

// The prefix of that title, in the first library that has one.
std::optional<std::filesystem::path> findProtonPrefix(const std::filesystem::path& home,
                                                      std::string_view appId);

// Every Proton prefix of every library, with its APPID.
std::vector<std::pair<std::string, std::filesystem::path>>
protonPrefixes(const std::filesystem::path& home);

} // namespace winetool
