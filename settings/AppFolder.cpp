/*
 * Finds the program's own folder, its parts and the folder for its settings. The public
 * applicationFolder() feeds the real executable folder and environment into the overload that
 * takes both as arguments, which decides by asking programLayout whether this is an installation.
 * File system failures are reported through error codes and end as an empty path or a fallback.
 */
#include "settings/AppFolder.h"

#include <cstdlib>
#include <system_error>
#include <unistd.h>

namespace {

// Creating files in a folder takes both write and search permission, hence W_OK and X_OK together.
bool isWritableFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    return !folder.empty() && std::filesystem::is_directory(folder, ec) &&
           ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// The folder itself when it exists or could be created; empty otherwise.
std::filesystem::path ensureFolder(const std::filesystem::path& folder) {
    // The result of create_directories is not used, because it is also false when the folder
    // already exists; is_directory decides.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec) ? folder : std::filesystem::path{};
}

std::optional<std::string> nonEmpty(const EnvironmentLookup& environment, const char* name) {
    std::optional<std::string> value = environment(name);
    if (value && value->empty()) {
        value.reset();
    }
    return value;
}

} // namespace

// KELVANE_INSTALL_PARTS_FROM_BIN, KELVANE_INSTALL_DATA_FROM_BIN: the installed folders relative
// to the installed program's folder, given by the build from the installation directories.
ProgramLayout programLayout(const std::filesystem::path& executableFolder) {
    std::error_code ec;
    const std::filesystem::path parts =
        (executableFolder / KELVANE_INSTALL_PARTS_FROM_BIN).lexically_normal();
    // An empty folder would turn `parts` into a path relative to the working directory, so it is
    // ruled out first.
    if (!executableFolder.empty() && std::filesystem::is_directory(parts, ec)) {
        return {true, parts, (executableFolder / KELVANE_INSTALL_DATA_FROM_BIN).lexically_normal()};
    }
    return {false, executableFolder, executableFolder};
}

std::filesystem::path executableFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::filesystem::current_path(ec);
    }
    return exe.parent_path();
}

std::filesystem::path applicationFolder(const std::filesystem::path& executableFolder,
                                        const EnvironmentLookup& environment) {
    // A forced folder that cannot be created gives an empty path, without falling back to the
    // choices below.
    if (const auto forced = nonEmpty(environment, "KELVANE_APP_DIR")) {
        return ensureFolder(*forced);
    }
    if (isWritableFolder(executableFolder) && !programLayout(executableFolder).installed) {
        return executableFolder;
    }
    std::filesystem::path config;
    const auto xdg = nonEmpty(environment, "XDG_CONFIG_HOME");
    // A relative value is ignored: with "conf" here and HOME=/home/u the result is
    // /home/u/.config/kelvane.
    if (xdg && std::filesystem::path(*xdg).is_absolute()) {
        config = *xdg;
    } else if (const auto home = nonEmpty(environment, "HOME")) {
        config = std::filesystem::path(*home) / ".config";
    } else {
        return {};
    }
    return ensureFolder(config / "kelvane");
}

std::filesystem::path applicationFolder() {
    return applicationFolder(executableFolder(), [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
}
