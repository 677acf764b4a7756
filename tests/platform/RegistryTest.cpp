/*
 * Tests a store of string values kept in an INI file with one section per key. Values are written
 * through Registry and the file is compared as a whole, or a file is written by hand and read
 * through Registry. A key has to be opened first, and reads and writes then go to the key opened
 * last. Refused input, a place that cannot be written and the default location are covered too.
 */
#include "platform/Registry.h"

#include "tests/support/TempFolder.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>

namespace {

// The backslashes do not make nested sections: the whole text becomes one section name.
constexpr const char* kKey = "Software\\NaturalPoint\\NATURALPOINT\\NPClient Location";

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Registry, CreatesKeyAndWritesValuesAsIniSections) {
    TempFolder temp;
    const auto file = temp.path() / "kelvane" / "registry.ini"; // folder made on demand
    platform::Registry registry(file);
    EXPECT_FALSE(registry.openKey(kKey, platform::Registry::Open::ExistingOnly));
    ASSERT_TRUE(registry.openKey(kKey, platform::Registry::Open::CreateIfMissing));
    EXPECT_TRUE(registry.keyExists(kKey));
    EXPECT_EQ(registry.readString("Path"), ""); // missing value reads empty
    // Unlike readString, readValue can tell a missing value from an empty one.
    EXPECT_FALSE(registry.readValue("Path").has_value());

    ASSERT_TRUE(registry.writeString("Path", "/opt/My Games/a=b/"));
    ASSERT_TRUE(registry.writeString("Other", "x"));
    // Names match without regard to case. The entry keeps its first spelling, "Path", and its
    // position before "Other".
    ASSERT_TRUE(registry.writeString("PATH", "/usr/lib/kelvane/")); // replaced in place
    // Opening a second key redirects the writes, so "Name" ends up in the new section.
    ASSERT_TRUE(registry.openKey("Software\\Other", platform::Registry::Open::CreateIfMissing));
    ASSERT_TRUE(registry.writeString("Name", ""));

    EXPECT_EQ(fileText(file), "[Software\\NaturalPoint\\NATURALPOINT\\NPClient Location]\n"
                              "Path=/usr/lib/kelvane/\n"
                              "Other=x\n"
                              "[Software\\Other]\n"
                              "Name=\n");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(Registry, ReadsWhatAnotherInstanceWroteWithoutRegardToCase) {
    TempFolder temp;
    const auto file = temp.path() / "registry.ini";
    {
        std::ofstream out(file);
        // Has carriage returns, a lower-case section name and spaces around the value's name, none
        // of which may stop the lookup.
        out << "; kept\r\n[software\\naturalpoint\\naturalpoint\\npclient location]\r\n"
               " path = /games/ with spaces \r\n\r\n[Next]\r\nPath=no\r\n";
    }
    platform::Registry registry(file);
    ASSERT_TRUE(registry.openKey(kKey, platform::Registry::Open::ExistingOnly));
    // The spaces belong to the value but the carriage return does not. The "Path" of the next
    // section must not be picked up.
    EXPECT_EQ(registry.readString("Path"), " /games/ with spaces "); // value kept exactly
    ASSERT_TRUE(registry.writeString("New", "1"));
    // A separate Registry on the same file shows that the new value was really written to disk.
    platform::Registry other(file);
    ASSERT_TRUE(other.openKey(kKey, platform::Registry::Open::ExistingOnly));
    EXPECT_EQ(other.readString("new"), "1");
    // Line ends become plain newlines, while the comment and the odd spacing stay. The new value
    // goes before the blank line that closes its section.
    EXPECT_EQ(fileText(file), "; kept\n[software\\naturalpoint\\naturalpoint\\npclient location]\n"
                              " path = /games/ with spaces \nNew=1\n\n[Next]\nPath=no\n");
}

TEST(Registry, RefusesWhatCannotBeStored) {
    TempFolder temp;
    platform::Registry registry(temp.path() / "registry.ini");
    EXPECT_FALSE(registry.writeString("Path", "x")); // no key open
    // A bracket inside the name would end the section header too early.
    EXPECT_FALSE(registry.openKey("Bad]Key", platform::Registry::Open::CreateIfMissing));
    ASSERT_TRUE(registry.openKey("Key", platform::Registry::Open::CreateIfMissing));
    // The second line would be read as an entry of its own.
    EXPECT_FALSE(registry.writeString("Path", "two\nlines"));
    // Reading splits at the first equals sign, so such a name would come back as "a". In a value
    // the sign does no harm.
    EXPECT_FALSE(registry.writeString("a=b", "x"));
    EXPECT_FALSE(registry.readValue("Path").has_value());
}

TEST(Registry, UnwritablePlaceFailsToCreateKey) {
    TempFolder temp;
    // Unlike missing permissions, this obstacle also stops root.
    std::ofstream(temp.path() / "file") << "x"; // a file where the folder should be
    platform::Registry registry(temp.path() / "file" / "registry.ini");
    EXPECT_FALSE(registry.openKey(kKey, platform::Registry::Open::CreateIfMissing));
    EXPECT_FALSE(registry.keyExists(kKey));
}

TEST(Registry, DefaultFileFollowsXdgConfigHome) {
    const ScopedEnv config("XDG_CONFIG_HOME", "/some/config");
    EXPECT_EQ(platform::Registry::defaultFile(), "/some/config/kelvane/registry.ini");
    const ScopedEnv relative("XDG_CONFIG_HOME", "relative"); // ignored
    const ScopedEnv home("HOME", "/home/u");
    // With the relative value ignored, HOME decides and ".config" is added to it.
    EXPECT_EQ(platform::Registry::defaultFile(), "/home/u/.config/kelvane/registry.ini");
}

} // namespace
