// Steam's library folders and the Proton prefixes in them.

#include "tools/kelvane-wine/SteamLibrary.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using winetool::parseLibraryFolders;

// The tests follow the search for a title's prefix from its parts to the whole: reading library
// paths from VDF text, checking the APPID, then finding prefixes on disk. The parser works on a
// string alone and does not need the folders to exist, while the search runs on a temporary home
// and drops what is missing. Parsing is lenient: text cut off inside a value still yields what was
// read, and an empty text yields no paths.
TEST(SteamLibrary, ParsesLibraryFolders) {
    struct Case {
        const char* what;
        std::string vdf;
        std::vector<fs::path> paths;
    };
    // In the older layout the numbered key holds the path itself, and TimeNextStatsReport must not
    // count as a library. In the escape case the text holds two backslashes, which become one in
    // the path.
    const Case cases[] = {
        {"today's layout",
         "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/u/.local/share/Steam\"\n"
         "\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"1\"\n\t\t}\n\t}\n"
         "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"/mnt/games/Steam Library\"\n\t}\n}\n",
         {"/home/u/.local/share/Steam", "/mnt/games/Steam Library"}},
        {"the older layout",
         "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\"1\"\n"
         "\t\"1\"\t\t\"/data/steam\"\n}\n",
         {"/data/steam"}},
        {"escapes, comments, keys in other case and nested \"path\" keys that are not libraries",
         "// a comment\n\"libraryfolders\" { \"0\" { \"PATH\" \"/a\\\\b\" \"apps\" { \"path\" "
         "\"/not/a/library\" } } }",
         {"/a\\b"}},
        {"relative paths are ignored", "\"libraryfolders\" { \"0\" { \"path\" \"rel\" } }", {}},
        {"truncated text", "\"libraryfolders\" { \"0\" { \"path\" \"/x", {"/x"}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseLibraryFolders(c.vdf), c.paths) << c.what;
    }
}

TEST(SteamLibrary, AppIdsAreNumbers) {
    EXPECT_TRUE(winetool::validAppId("228980"));
    // The id becomes part of a path, so separators and dots must be refused. The last entry is all
    // digits but, at eleven of them, too long.
    for (const char* bad : {"", "12a", "../1", "1/2", "-1", "12345678901"}) {
        EXPECT_FALSE(winetool::validAppId(bad)) << bad;
    }
}

TEST(SteamLibrary, FindsPrefixesInEveryLibrary) {
    TempFolder home;
    const fs::path steam = home / ".local/share/Steam";
    const fs::path second = home / "SecondLibrary";
    fs::create_directories(steam / "steamapps/compatdata/100/pfx");
    fs::create_directories(second / "steamapps/compatdata/200/pfx");
    fs::create_directories(second / "steamapps/compatdata/300"); // no prefix yet
    fs::create_directories(home / ".steam");
    fs::create_directory_symlink(steam, home / ".steam/steam"); // the usual link, seen once
    writeFile(steam / "steamapps/libraryfolders.vdf",
              "\"libraryfolders\" { \"0\" { \"path\" \"" + steam.string() +
                  "\" } \"1\" { "
                  "\"path\" \"" +
                  second.string() + "\" } \"2\" { \"path\" \"/nonexistent\" } }");
    // The Steam folder can be reached directly, through the link and as entry "0", yet appears
    // once because paths are resolved first. The nonexistent entry "2" is left out.
    EXPECT_EQ(winetool::steamLibraries(home.path()),
              (std::vector<fs::path>{fs::canonical(steam), fs::canonical(second)}));
    EXPECT_EQ(winetool::findProtonPrefix(home.path(), "100"),
              fs::canonical(steam) / "steamapps/compatdata/100/pfx");
    EXPECT_EQ(winetool::findProtonPrefix(home.path(), "200"),
              fs::canonical(second) / "steamapps/compatdata/200/pfx");
    // Title 300 has a compatdata folder without pfx, so it counts as having no prefix.
    EXPECT_EQ(winetool::findProtonPrefix(home.path(), "300"), std::nullopt);
    EXPECT_EQ(winetool::findProtonPrefix(home.path(), "../../.."), std::nullopt);
    // Only titles 100 and 200 have a pfx folder, one in each library.
    EXPECT_EQ(winetool::protonPrefixes(home.path()).size(), 2u);
}

} // namespace
