#include "settings/UsrFilesList.h"

#include "settings/IniFile.h"
#include "settings/Parameters.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// An application folder ("Kelvane.ini", "Games.ini", "Profiles/") with its catalogue.
class Library {
public:
    // The members exist before this body runs, so app_ already names a folder. Tests that only
    // move files can use profiles() at once, without a rebuild.
    Library() { std::filesystem::create_directories(profiles()); }

    std::filesystem::path profiles() const { return app_ / "Profiles"; }
    std::filesystem::path settingsPath() const { return app_ / "Kelvane.ini"; }
    void addProfiles(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            writeFile(profiles() / (std::string(name) + ".kvx"), "");
        }
    }
    // Scans and assigns: a rebuild as at start-up.
    void rebuild() {
        list_.clear();
        list_.scanFolder(profiles());
        IniFile settings(settingsPath());
        list_.assignGames(settings);
    }
    void loadGameList(const std::string& content) {
        writeFile(app_ / "Games.ini", content);
        IniFile games(app_ / "Games.ini");
        names_.load(games);
    }
    // Every profile with the IDs of its games: "Default: 10 30".
    std::vector<std::string> layout() {
        std::vector<std::string> out;
        for (const ProfileTreeNode& node : list_.buildTree()) {
            std::string line = node.text + ":";
            for (const ProfileTreeNode& child : node.children) {
                line += " " + child.game->id;
            }
            out.push_back(line);
        }
        return out;
    }
    void saveGames() {
        IniFile settings(settingsPath());
        list_.SaveGames(settings);
    }
    std::vector<std::pair<std::string, std::string>> savedGames() {
        IniFile settings(settingsPath());
        return settings.readSectionValues("Games");
    }

    // The order matters: list_ is built on names_ and sees games added to it later, so names_ must
    // be constructed before it and destroyed after it. app_ stands first and so goes last.
    TempFolder app_;
    GameNameList names_;
    TListIniProfiles list_{names_};
};

// GoogleTest builds a new Catalogue for each TEST_F, so neither files nor placement marks pass
// from one test to the next.
class Catalogue : public ::testing::Test, public Library {};

TEST(ProfileMask, MatchesWithoutRegardToCase) {
    struct Case {
        const char* name;
        const char* mask;
        bool matches;
    };
    for (const Case& c : std::vector<Case>{{"a.kvx", "*.kvx", true},
                                           {"A.KVX", "*.kvx", true},
                                           {".kvx", "*.kvx", true},
                                           {"a.kvx.bak", "*.kvx", false},
                                           {"a.kv", "*.kvx", false},
                                           {"akvx", "*.kvx", false},
                                           {"a.b.kvx", "*.kvx", true},
                                           {"ab.kvx", "a?.kvx", true},
                                           {"abc.kvx", "a?.kvx", false}}) {
        EXPECT_EQ(matchesMask(c.name, c.mask), c.matches) << c.name << " " << c.mask;
    }
}

// Only the folder's own "*.kvx" files, whatever the case of the extension; "Default" first,
// the others by name without regard to case; "default" in other case is not special.
TEST_F(Catalogue, ScanListsTheFolderProfilesSorted) {
    addProfiles({"zeta", "default", "Alpha", "Default", "beta"});
    writeFile(profiles() / "Upper.KVX", "");
    writeFile(profiles() / "notes.txt", "");
    writeFile(profiles() / "old.kvx.bak", "");
    std::filesystem::create_directories(profiles() / "folder.kvx");
    std::filesystem::create_directories(profiles() / "sub");
    writeFile(profiles() / "sub" / "inner.kvx", "");
    writeFile(profiles() / "two\nlines.kvx", "");
    rebuild();
    std::vector<std::string> names;
    for (int i = 0; i < list_.count(); ++i) {
        names.push_back(list_[i].name);
        EXPECT_EQ(list_[i].path.parent_path(), profiles());
    }
    EXPECT_THAT(names, ElementsAre("Default", "Alpha", "beta", "default", "Upper", "zeta"));
}

TEST(ProfileNames, NameOfAFileAndTheSortRule) {
    EXPECT_EQ(profileNameOf("/x/Profiles/My Game.kvx"), "My Game");
    EXPECT_EQ(profileNameOf("/x/a.b.KVX"), "a.b");
    EXPECT_EQ(profileNameOf("/x/..kvx"), ".");
    EXPECT_EQ(profileNameOf("/x/.kvx"), "");
    EXPECT_TRUE(sameProfileName("Game", "gAME"));
    EXPECT_FALSE(sameProfileName("Game", "Games"));
    EXPECT_TRUE(profileSortsBefore("Default", "Aardvark"));
    EXPECT_FALSE(profileSortsBefore("default", "Aardvark"));
    EXPECT_TRUE(profileSortsBefore("apple", "Banana"));
    EXPECT_FALSE(profileSortsBefore("Banana", "apple"));
}

TEST(ProfileNames, AFileNameIsValidAPathIsNot) {
    for (std::string_view bad :
         {std::string_view(""), std::string_view("   "), std::string_view("."),
          std::string_view(".."), std::string_view("a/b"), std::string_view("/etc/passwd"),
          std::string_view("../up"), std::string_view("a\0b", 3), std::string_view("two\nlines"),
          std::string_view("cr\r")}) {
        EXPECT_FALSE(isValidProfileName(bad)) << "accepted \"" << bad << "\"";
    }
    for (std::string_view good : {"Game", "My Game", "a.b", "...", "..a", " padded ", "-x"}) {
        EXPECT_TRUE(isValidProfileName(good)) << "refused \"" << good << "\"";
    }
}

TEST(GameIds, OnlyTheDecimalFormOfA32BitNumber) {
    for (const char* id : {"0", "10", "-7", "2147483647", "-2147483648"}) {
        EXPECT_TRUE(isGameIdText(id)) << id;
    }
    for (const char* id :
         {"", "-", "abc", "010", "-0", "+5", "1 ", "0x10", "2147483648", "-2147483649", "1e3"}) {
        EXPECT_FALSE(isGameIdText(id)) << id;
    }
}

// "Games.ini" knows 10 and 20; "Kelvane.ini" places 20 under "Second". The placing follows the
// file when the profile exists (also in other case), else falls back to "Default"; unknown IDs
// and keys that are no game ID are dropped; the next save writes what the tree shows.
TEST(CatalogueTable, AssignGamesPlacesEveryKnownGameOnce) {
    struct Case {
        const char* what;
        bool secondExists;
        std::string settings;
        std::vector<std::string> layout;
        std::vector<std::pair<std::string, std::string>> saved;
    };
    // Placing goes through the lines of the settings first and then through the games still
    // unplaced, in game list order. With "20=Second" and no such profile, 20 goes to "Default"
    // during the first step and 10 follows in the second, hence "20 10". Without a "Games" section
    // only the second step applies, giving "10 20".
    const std::vector<Case> cases{
        {"second profile present",
         true,
         "[Games]\n20=Second\n",
         {"Default: 10", "Second: 20"},
         {{"10", "Default"}, {"20", "Second"}}},
        {"second profile's file deleted",
         false,
         "[Games]\n20=Second\n",
         {"Default: 20 10"},
         {{"20", "Default"}, {"10", "Default"}}},
        {"value in other case",
         true,
         "[Games]\n20=sECOND\n",
         {"Default: 10", "Second: 20"},
         {{"10", "Default"}, {"20", "Second"}}},
        {"no Games section",
         true,
         "[Defaults]\nThreshold=100\n",
         {"Default: 10 20", "Second:"},
         {{"10", "Default"}, {"20", "Default"}}},
        {"unknown and non-decimal keys",
         true,
         "[Games]\n30=Second\nabc=Second\n20=Second\n",
         {"Default: 10", "Second: 20"},
         {{"10", "Default"}, {"20", "Second"}}},
        {"placing order is the file's",
         true,
         "[Games]\n20=Default\n10=Default\n",
         {"Default: 20 10", "Second:"},
         {{"20", "Default"}, {"10", "Default"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new Library for each row: with a shared one, games marked as placed in one row would
        // no longer fall back to "Default" in the next.
        Library lib;
        lib.addProfiles({"Default"});
        if (c.secondExists) {
            lib.addProfiles({"Second"});
        }
        writeFile(lib.settingsPath(), c.settings);
        lib.loadGameList("[Games]\n10=Ten\nnot-an-id=Kept\n20=Twenty\n");
        lib.rebuild();
        EXPECT_EQ(lib.layout(), c.layout);
        // Saving runs through the tree, profile by profile, so the order of the saved pairs
        // follows the layout and not the old lines.
        lib.saveGames();
        EXPECT_EQ(lib.savedGames(), c.saved);
        // The game list keeps the line it ignores.
        EXPECT_NE(readFile(lib.app_ / "Games.ini").find("not-an-id=Kept"), std::string::npos);
    }
}

TEST_F(Catalogue, TreeNodesCarryTheirProfilesAndGames) {
    addProfiles({"Default", "Second"});
    writeFile(settingsPath(), "[Games]\n20=Second\n");
    loadGameList("[Games]\n10=Ten\n20=Twenty\n");
    rebuild();
    const std::vector<ProfileTreeNode> tree = list_.buildTree();
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[1].profile, &list_[1]);
    EXPECT_EQ(tree[1].game, nullptr);
    ASSERT_EQ(tree[1].children.size(), 1u);
    EXPECT_EQ(tree[1].children[0].text, "Twenty");
    EXPECT_EQ(tree[1].children[0].game, &list_[1].games[0]);
    EXPECT_EQ(tree[1].children[0].profile, &list_[1]);
}

// A game placed once in a run is not placed under the first profile again by a later rebuild:
// it comes back only through its "Games" line. A game added in the run enters unmarked.
TEST_F(Catalogue, AssignedMarksSurviveRebuilds) {
    addProfiles({"Default", "Second"});
    // The first rebuild puts 10 under "Default" as an unplaced game and marks it. The second finds
    // the mark but no settings line, so 10 appears nowhere.
    loadGameList("[Games]\n10=Ten\n");
    rebuild();
    EXPECT_THAT(layout(), ElementsAre("Default: 10", "Second:"));
    rebuild(); // "Kelvane.ini" was never written
    EXPECT_THAT(layout(), ElementsAre("Default:", "Second:"));
    names_.Add("99", "Added");
    rebuild();
    EXPECT_THAT(layout(), ElementsAre("Default: 99", "Second:"));
    // A settings line places a game whether it is marked or not, so both return, in line order.
    writeFile(settingsPath(), "[Games]\n10=Second\n99=Second\n");
    rebuild();
    EXPECT_THAT(layout(), ElementsAre("Default:", "Second: 10 99"));
}

TEST_F(Catalogue, GamesMoveBetweenProfilesWithoutBeingFreed) {
    addProfiles({"Default", "Second"});
    loadGameList("[Games]\n10=Ten\n20=Twenty\n");
    rebuild();
    TGame* twenty = &list_[0].games[1];
    std::unique_ptr<TGame> moving = list_[0].games.remove(list_[0].games.indexOf(twenty));
    EXPECT_EQ(list_[1].games.Add(std::move(moving)), 0);
    EXPECT_EQ(list_.profileOf(twenty), &list_[1]);
    EXPECT_EQ(list_.findGame("20").second, twenty);
    EXPECT_EQ(list_[0].games.remove(5), nullptr);
    EXPECT_EQ(list_[0].games.addGameById("77", names_), -1);
    EXPECT_THAT(layout(), ElementsAre("Default: 10", "Second: 20"));
}

// The section is replaced whole, in one replacement of the file; other sections stay.
TEST_F(Catalogue, SaveGamesReplacesOnlyTheGamesSection) {
    addProfiles({"Default", "Second"});
    writeFile(settingsPath(), "[Defaults]\nThreshold=90\n[Games]\n10=Second\n55=Gone\n[Camera]\n"
                              "Name=cam\n");
    loadGameList("[Games]\n10=Ten\n20=Twenty\n");
    rebuild();
    const ino_t before = inodeOf(settingsPath());
    IniFile settings(settingsPath());
    list_.SaveGames(settings);
    EXPECT_NE(inodeOf(settingsPath()), before); // replaced, not edited in place
    EXPECT_THAT(savedGames(), ElementsAre(Pair("20", "Default"), Pair("10", "Second")));
    EXPECT_EQ(settings.readInteger("Defaults", "Threshold", 0), 90);
    EXPECT_EQ(settings.readString("Camera", "Name", ""), "cam");
}

TEST_F(Catalogue, SaveGamesReportsARefusedWrite) {
    addProfiles({"Default"});
    loadGameList("[Games]\n10=Ten\n");
    rebuild();
    // The settings file's folder is a regular file: nothing can be written there.
    writeFile(app_ / "blocker", "");
    // A path below a regular file cannot be opened by any user, root included, whereas permission
    // bits would not stop root.
    IniFile settings(app_ / "blocker" / "Kelvane.ini");
    EXPECT_THROW(list_.SaveGames(settings), IniWriteError);
}

TEST_F(Catalogue, MovesNeverReplaceAFile) {
    TempFolder outside;
    writeFile(outside / "New.kvx", "new");
    writeFile(outside / "Default.kvx", "intruder");
    writeFile(profiles() / "Default.kvx", "mine");
    std::error_code ec;
    std::filesystem::path moved;
    EXPECT_TRUE(moveFileInto(outside / "New.kvx", profiles(), &moved, ec)) << ec.message();
    EXPECT_EQ(moved, profiles() / "New.kvx");
    EXPECT_EQ(readFile(moved), "new");
    EXPECT_FALSE(std::filesystem::exists(outside / "New.kvx"));

    EXPECT_FALSE(moveFileInto(outside / "Default.kvx", profiles(), nullptr, ec));
    EXPECT_EQ(readFile(profiles() / "Default.kvx"), "mine");
    EXPECT_EQ(readFile(outside / "Default.kvx"), "intruder");

    EXPECT_FALSE(moveFileInto(outside / "missing.kvx", profiles(), nullptr, ec));
    std::filesystem::create_directories(outside / "dir.kvx");
    EXPECT_FALSE(moveFileInto(outside / "dir.kvx", profiles(), nullptr, ec));
    EXPECT_FALSE(std::filesystem::exists(profiles() / "dir.kvx"));

    writeFile(profiles() / "A.kvx", "a");
    writeFile(profiles() / "B.kvx", "b");
    EXPECT_FALSE(renameFileNoReplace(profiles() / "A.kvx", profiles() / "B.kvx", ec));
    EXPECT_EQ(readFile(profiles() / "B.kvx"), "b");
    EXPECT_TRUE(renameFileNoReplace(profiles() / "A.kvx", profiles() / "C.kvx", ec));
    EXPECT_EQ(readFile(profiles() / "C.kvx"), "a");
}

// /dev/shm is a file system of its own on most machines: the move copies, then removes.
TEST_F(Catalogue, MovesAcrossFileSystems) {
    struct stat shm {};
    struct stat here {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(profiles().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev) {
        GTEST_SKIP() << "no second file system";
    }
    const std::filesystem::path source =
        "/dev/shm/kelvane-move-test-" + std::to_string(::getpid()) + ".kvx";
    writeFile(source, "across");
    std::error_code ec;
    std::filesystem::path moved;
    ASSERT_TRUE(moveFileInto(source, profiles(), &moved, ec)) << ec.message();
    EXPECT_EQ(readFile(moved), "across");
    EXPECT_FALSE(std::filesystem::exists(source));
}

TEST_F(Catalogue, DefaultProfileIsCreatedOnceWithTheGivenCurves) {
    const CurvePoints linear{{{0, 102}, {120, 68}, {240, 34}, {360, 0}}};
    const CurvePoints deadzone{{{0, 102}, {180, 102}, {180, 0}, {360, 0}}};
    std::filesystem::remove_all(profiles());
    EXPECT_TRUE(ensureDefaultProfile(profiles(), linear, deadzone));
    IniFile file(profiles() / "Default.kvx");
    TProfile loaded;
    loaded.LoadProfile(file);
    for (int a = 0; a < kAxisCount; ++a) {
        EXPECT_EQ(loaded.curvePointsOf(a), a < 3 ? linear : deadzone) << "axis " << a;
    }
    EXPECT_EQ(loaded.getSensitivity(0), 100); // the other fields at their defaults
    EXPECT_TRUE(loaded.getOutput(OutputSwitch::TIR));

    writeFile(profiles() / "Default.kvx", "[Defaults]\nAverage=7\n");
    EXPECT_FALSE(ensureDefaultProfile(profiles(), linear, deadzone));
    EXPECT_EQ(readFile(profiles() / "Default.kvx"), "[Defaults]\nAverage=7\n");
}

TEST_F(Catalogue, HeadlessLookups) {
    addProfiles({"Default", "Second"});
    writeFile(settingsPath(), "[Games]\n20=second\n");
    writeFile(app_ / "Games.ini", "[Games]\n10=Ten\n20=Twenty\n-5=Negative\n");
    EXPECT_EQ(findProfileByName(profiles(), "SECOND"), profiles() / "Second.kvx");
    EXPECT_EQ(findProfileByName(profiles(), "Default"), profiles() / "Default.kvx");
    EXPECT_EQ(findProfileByName(profiles(), "Third"), std::nullopt);
    EXPECT_EQ(findProfileByName(profiles(), "../Profiles/Second"), std::nullopt);
    EXPECT_EQ(findProfileForGame(app_.path(), 20), profiles() / "Second.kvx");
    EXPECT_EQ(findProfileForGame(app_.path(), 10), profiles() / "Default.kvx");
    EXPECT_EQ(findProfileForGame(app_.path(), -5), profiles() / "Default.kvx");
    EXPECT_EQ(findProfileForGame(app_.path(), 99), std::nullopt);
}

} // namespace
