// The built DLLs as games see them: the export names (undecorated on 32-bit too) and an
// import table that names KERNEL32 only. The exports are read by kelvane-wine's own PE
// reader, which also refuses files that are not PE images.

#include "tools/kelvane-wine/PeFile.h"

#include "tests/support/TempFolder.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The tests check the built DLLs from two sides: the project's own reader lists the exports, and
// the toolchain's objdump lists the imports. One parameterised test runs for each architecture and
// is skipped where no compiler was found. A last test feeds the reader damaged files. This list
// must stay in byte order, because the names read from a DLL are sorted before the two are
// compared whole; an extra export fails just as a missing one does.
const std::vector<std::string> kExports = {"KV_Provider",
                                           "NP_GetData",
                                           "NP_GetParameter",
                                           "NP_GetSignature",
                                           "NP_QueryVersion",
                                           "NP_ReCenter",
                                           "NP_RegisterProgramProfileID",
                                           "NP_RegisterWindowHandle",
                                           "NP_RequestData",
                                           "NP_SetParameter",
                                           "NP_StartCursor",
                                           "NP_StartDataTransmission",
                                           "NP_StopCursor",
                                           "NP_StopDataTransmission",
                                           "NP_UnregisterWindowHandle"};

struct Dll {
    const char* arch;
    const char* file;
    // False when the build had no compiler for this architecture, in which case there is no DLL to
    // examine.
    bool built;
};

class BuiltDll : public ::testing::TestWithParam<Dll> {};

// The DLL names of the import table, from the toolchain's objdump.
std::vector<std::string> importedDlls(const std::string& arch, const fs::path& file) {
    std::vector<std::string> out;
    const std::string command = arch + "-w64-mingw32-objdump -p '" + file.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    // An empty result cannot pass for success, since the caller expects exactly one name.
    if (pipe == nullptr) {
        return out;
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const std::string l = line;
        const auto at = l.find("DLL Name: ");
        if (at != std::string::npos) {
            // The marker is 10 characters long. For "\tDLL Name: KERNEL32.dll\n" at is 1, the name
            // starts at 11 and its last character is at 22, so the length is 22 - 1 - 9 = 12. The
            // line ending is left out.
            out.push_back(l.substr(at + 10, l.find_last_not_of("\r\n") - at - 9));
        }
    }
    ::pclose(pipe);
    return out;
}

TEST_P(BuiltDll, ExportsTheInterfaceAndImportsOnlyKernel32) {
    const Dll& dll = GetParam();
    if (!dll.built) {
        GTEST_SKIP() << dll.arch << "-w64-mingw32-gcc was not found when the build was configured";
    }
    const fs::path file = fs::path(KV_DLL_DIR) / dll.file;
    auto names = winetool::peExportNames(file);
    ASSERT_TRUE(names.has_value()) << file;
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, kExports);
    EXPECT_EQ(importedDlls(dll.arch, file), std::vector<std::string>{"KERNEL32.dll"});
}

// Wrapping the macros in std::string compares their text rather than pointers. The architecture
// becomes the test's suffix, which may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Dlls, BuiltDll,
    ::testing::Values(Dll{"x86_64", "NPClient64.dll", std::string(KV_WIN_GAME_x86_64) != ""},
                      Dll{"i686", "NPClient.dll", std::string(KV_WIN_GAME_i686) != ""}),
    [](const auto& info) { return std::string(info.param.arch); });

TEST(PeFile, RefusesWhatIsNotAPeImage) {
    TempFolder temp;
    writeFile(temp / "empty", "");
    writeFile(temp / "text", "MZ but nothing else");
    std::string truncated = "MZ";
    // Pads the file to 64 bytes, the size of a DOS header. The field at 0x3c then points to 0x40,
    // where only the two letters "PE" follow. The file ends at 66 bytes, short of the four-byte
    // signature, so the reader must check the length before it reads there.
    truncated.resize(0x40, '\0');
    truncated[0x3c] = 0x40;
    truncated += "PE";
    writeFile(temp / "truncated", truncated);
    for (const char* name : {"empty", "text", "truncated", "missing"}) {
        EXPECT_EQ(winetool::peExportNames(temp / name), std::nullopt) << name;
    }
}

} // namespace
