#pragma once

// The user's private folder for run-time objects (sockets, locks):
// $XDG_RUNTIME_DIR/kelvane, or /tmp/kelvane-<uid> when XDG_RUNTIME_DIR is not set or not
// absolute. Objects there are trusted only when the folder is a real folder owned by this
// user with mode 0700.

#include <filesystem>
#include <string>

namespace platform {

std::filesystem::path runtimeFolder();

// Creates the folder with mode 0700, or accepts an existing one only when it is a real folder
// (not a link) owned by this user with mode 0700. A folder that someone else made in a shared
// place such as /tmp is refused. False with `error` set otherwise.
bool preparePrivateFolder(const std::filesystem::path& folder, std::string& error);

} // namespace platform
