/*
 * Checks where the program keeps its settings and where it finds its parts and data. The folder
 * decision takes the executable's folder and an environment lookup as arguments, so each case
 * supplies both and the real environment stays untouched. The layout decision looks only at the
 * directories around the executable. Real directories under a temporary folder back both, since
 * the answers depend on what exists and what can be written.
 */
#include "settings/AppFolder.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <map>

namespace {

// The returned function owns the map, so it outlives the argument. An unset name gives nullopt,
// while a name set to "" gives an empty string; the empty override case needs that difference.
EnvironmentLookup environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        const auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

TEST(AppFolderTest, ExecutableFolderHoldsThisProgram) {
    const auto folder = executableFolder();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // On Linux this link names the running executable, an answer independent of the working
    // directory and of argv.
    EXPECT_EQ(folder, std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

// The order of choice is a non-empty override, then the program's own folder if it is writable and
// not an installation, then an absolute XDG_CONFIG_HOME, then .config under HOME. An empty path
// means that no folder could be had.
TEST(AppFolderTest, Decision) {
    TempFolder temp;
    const auto writable = temp / "app";
    std::filesystem::create_directory(writable);
    writeFile(temp / "file", "x");
    // A path through a regular file fails for root as well, which permission bits would not
    // ensure.
    const auto unusable = temp / "file" / "bin"; // under a regular file: never writable
    const std::string home = (temp / "home").string();
    const std::string xdg = (temp / "xdg").string();
    const std::string forced = (temp / "forced" / "dir").string();
    // An installation in a writable prefix (like ~/.local): never written into.
    const auto installedBin = temp / "prefix" / "bin";
    std::filesystem::create_directories(installedBin);
    // This folder next to bin is what marks the prefix as an installation.
    std::filesystem::create_directories(temp / "prefix" / "lib" / "kelvane");

    struct Case {
        const char* what;
        std::filesystem::path exeFolder;
        std::map<std::string, std::string> env;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"override wins", writable, {{"KELVANE_APP_DIR", forced}, {"HOME", home}}, forced},
        {"empty override ignored", writable, {{"KELVANE_APP_DIR", ""}}, writable},
        {"portable folder", writable, {{"HOME", home}, {"XDG_CONFIG_HOME", xdg}}, writable},
        {"writable installation",
         installedBin,
         {{"HOME", home}, {"XDG_CONFIG_HOME", xdg}},
         std::filesystem::path(xdg) / "kelvane"},
        {"override wins over an installation", installedBin, {{"KELVANE_APP_DIR", forced}}, forced},
        {"XDG config folder",
         unusable,
         {{"HOME", home}, {"XDG_CONFIG_HOME", xdg}},
         std::filesystem::path(xdg) / "kelvane"},
        {"relative XDG ignored",
         unusable,
         {{"HOME", home}, {"XDG_CONFIG_HOME", "rel"}},
         std::filesystem::path(home) / ".config" / "kelvane"},
        {"home config folder",
         unusable,
         {{"HOME", home}},
         std::filesystem::path(home) / ".config" / "kelvane"},
        {"nowhere", unusable, {}, {}},
        {"uncreatable", unusable, {{"HOME", (temp / "file").string()}}, {}},
    };
    for (const Case& c : cases) {
        const auto chosen = applicationFolder(c.exeFolder, environment(c.env));
        EXPECT_EQ(chosen, c.expected) << c.what;
        // The chosen folder must exist on return, even when its parents were missing, as with
        // forced/dir.
        if (!c.expected.empty()) {
            EXPECT_TRUE(std::filesystem::is_directory(chosen)) << c.what;
        }
    }
}

// A program counts as installed only when ../lib/kelvane is a directory. The name "bin" alone, or
// a lib folder without it, leaves parts and data beside the executable.
TEST(AppFolderTest, LayoutOfABuildFolderAndOfAnInstallation) {
    TempFolder temp;
    const auto build = temp / "build" / "dev" / "bin"; // a build folder is a "bin" too
    std::filesystem::create_directories(build);
    std::filesystem::create_directories(temp / "build" / "dev" / "lib"); // but holds no parts
    const ProgramLayout inBuild = programLayout(build);
    EXPECT_FALSE(inBuild.installed);
    EXPECT_EQ(inBuild.partsFolder, build);
    EXPECT_EQ(inBuild.dataFolder, build);

    const auto bin = temp / "usr" / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(temp / "usr" / "lib" / "kelvane");
    const ProgramLayout installed = programLayout(bin);
    EXPECT_TRUE(installed.installed);
    EXPECT_EQ(installed.partsFolder, temp / "usr" / "lib" / "kelvane");
    EXPECT_EQ(installed.dataFolder, temp / "usr" / "share" / "kelvane");

    // A file where the parts folder would be is no installation.
    const auto odd = temp / "odd" / "bin";
    std::filesystem::create_directories(odd);
    std::filesystem::create_directories(temp / "odd" / "lib");
    writeFile(temp / "odd" / "lib" / "kelvane", "x");
    EXPECT_FALSE(programLayout(odd).installed);
    // An empty path, as from an unknown executable folder, must not be taken for an installation.
    EXPECT_FALSE(programLayout({}).installed);
}

} // namespace
