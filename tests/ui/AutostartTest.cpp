// "Launch at startup": the XDG autostart entry written, replaced and removed.

#include "ui/Autostart.h"

#include "tests/support/TempFolder.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace {

// Stands in for the process environment, so the tests do not depend on the user's own variables.
// The map is captured by value because the returned lookup outlives the argument; a name not in it
// counts as unset.
ui::EnvironmentLookup env(std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
        const auto it = values.find(name);
        if (it == values.end()) {
            return std::nullopt;
        }
        return it->second;
    };
}

TEST(Autostart, EntryLivesInTheUsersAutostartFolder) {
    EXPECT_EQ(ui::autostartEntryPath(env({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}})),
              "/c/autostart/Kelvane.desktop");
    // A relative XDG_CONFIG_HOME is ignored and the folder under HOME is used instead. With
    // neither variable set there is no place for the entry, and the path is empty.
    EXPECT_EQ(ui::autostartEntryPath(env({{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/h"}})),
              "/h/.config/autostart/Kelvane.desktop");
    EXPECT_EQ(ui::autostartEntryPath(env({{"HOME", "/h"}})),
              "/h/.config/autostart/Kelvane.desktop");
    EXPECT_EQ(ui::autostartEntryPath(env({})), "");
}

TEST(Autostart, ProgramPathIsQuotedWhereTheExecLineNeedsIt) {
    // Two layers of escaping add up. Inside quotes a dollar sign, quote or backslash gets a
    // backslash, and the entry's string format then doubles each backslash, so one backslash in
    // the path becomes four. A percent sign is doubled without needing quotes, since it would
    // otherwise start a field code. A line break cannot be expressed, and the empty result says
    // so.
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/kelvane/kelvane", "/opt/kelvane/kelvane"},
        {"/home/a b/kelvane", "\"/home/a b/kelvane\""},
        {"/x/$HOME/k", "\"/x/\\\\$HOME/k\""},
        {"/x/\"q\"/k", "\"/x/\\\\\"q\\\\\"/k\""},
        {"/x/back\\slash/k", "\"/x/back\\\\\\\\slash/k\""},
        {"/x/100%/k", "/x/100%%/k"},
        {"/x/semi;rm -rf/k", "\"/x/semi;rm -rf/k\""},
        {"/x/new\nline/k", ""},
    };
    for (const auto& [path, arg] : cases) {
        EXPECT_EQ(ui::execArgument(path), arg) << path;
    }
}

TEST(Autostart, EntryIsWrittenReplacedAndRemoved) {
    TempFolder temp;
    const auto entry = temp / "config/autostart/Kelvane.desktop";

    // The config/autostart folders are not created by the test, so the write has to make them.
    ASSERT_TRUE(ui::writeAutostartEntry(entry, "/opt/Kelvane app/kelvane"));
    const std::string text = readFile(entry);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
    // The leading line break ties the match to the start of a line, and /tray stands outside the
    // quotes so that it stays a separate argument.
    EXPECT_NE(text.find("\nExec=\"/opt/Kelvane app/kelvane\" /tray\n"), std::string::npos);

    ASSERT_TRUE(ui::writeAutostartEntry(entry, "/usr/bin/kelvane"));
    EXPECT_NE(readFile(entry).find("\nExec=/usr/bin/kelvane /tray\n"), std::string::npos);
    // The replacement leaves no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()),
                            std::filesystem::directory_iterator()),
              1);

    EXPECT_TRUE(ui::removeAutostartEntry(entry));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(ui::removeAutostartEntry(entry)); // nothing to remove
}

// The entry starts the installed program with the installed icon, and the desktop's own
// checker accepts it (for a path that needs quoting too).
TEST(Autostart, EntryIsAValidDesktopEntryWithTheInstalledIcon) {
    TempFolder temp;
    const auto entry = temp / "Kelvane.desktop";
    ASSERT_TRUE(ui::writeAutostartEntry(entry, "/opt/Kelvane app/kelvane"));
    EXPECT_NE(readFile(entry).find("\nIcon=" KELVANE_APP_ID "\n"), std::string::npos);
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
    }
    // The single quotes keep the path one argument for the shell even if the temporary folder has
    // a space in it.
    const std::string command = "desktop-file-validate '" + entry.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << readFile(entry);
}

TEST(Autostart, RefusedWritesLeaveNoHalfEntry) {
    TempFolder temp;
    const auto entry = temp / "autostart/Kelvane.desktop";
    // The line break leaves no valid program argument, so the write must fail before any file
    // appears.
    EXPECT_FALSE(ui::writeAutostartEntry(entry, "/bad/new\nline"));
    EXPECT_FALSE(std::filesystem::exists(entry));

    // A folder that cannot be written keeps the previous entry whole (root writes anyway).
    ASSERT_TRUE(ui::writeAutostartEntry(entry, "/usr/bin/kelvane"));
    if (::geteuid() == 0) {
        return;
    }
    // The folder stays readable but takes no new files, while the entry itself is still writable.
    // Writing straight into it would succeed and fail this test; a replacement that goes through a
    // temporary file cannot start, so the old text stays.
    std::filesystem::permissions(entry.parent_path(), std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_exec);
    EXPECT_FALSE(ui::writeAutostartEntry(entry, "/other/kelvane"));
    EXPECT_NE(readFile(entry).find("Exec=/usr/bin/kelvane /tray"), std::string::npos);
}

} // namespace
