#pragma once

// The export names of a Windows PE file (DLL), read from its export directory without
// loading it: kelvane-wine's check that a registered DLL is Kelvane's (exports
// "KV_Provider").

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace winetool {

// nullopt when the file cannot be read or is not a PE image; an empty list when it exports
// nothing.
std::optional<std::vector<std::string>> peExportNames(const std::filesystem::path& file);

} // namespace winetool
