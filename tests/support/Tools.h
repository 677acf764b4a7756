#pragma once

// Whether a command-line tool is installed: found as an executable file in a folder of PATH.
// Tests that drive a tool ask this first and skip only when the tool itself is missing.

#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>

inline bool toolOnPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && ::access((folder + "/" + tool).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}
