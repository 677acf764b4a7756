/*
 * Checks how LocateGameClient finds a usable NPClient.so: first in the registered folder, then in
 * the application folder, then by asking the user until a file is accepted or the user aborts.
 * Real libraries built for the tests stand for the good and bad candidates, and a scripted user
 * interface supplies the answers and logs each question. One table of situations drives the main
 * test, which compares the questions, the result and the registry afterwards. A separate test
 * checks that no library stays loaded.
 */
#include "outputs/GameClient.h"

#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Built by the tests: three folders, each with an NPClient.so.
const fs::path kValidFolder = KV_GAMECLIENT_VALID_DIR;       // KV_Provider answers "Kelvane"
const fs::path kWrongFolder = KV_GAMECLIENT_WRONG_DIR;       // answers "kelvane"
const fs::path kNoExportFolder = KV_GAMECLIENT_NOEXPORT_DIR; // has no KV_Provider

// Answers from a script and records every question in order.
class ScriptedUi : public GameClientUi {
public:
    // Answers are taken from the front, one for each question. The main test requires both queues
    // to be empty at the end, so an answer that was never asked for is noticed.
    std::deque<WarningAnswer> warnings;
    std::deque<std::optional<std::string>> files;
    std::vector<std::string> log;

    void beep() override { log.push_back("beep"); }
    WarningAnswer warn(const std::string& text) override {
        log.push_back("warn: " + text);
        // An unexpected warning is answered with Abort, which ends the search; the extra question
        // then shows up in the log instead of the test looping forever.
        const auto answer = warnings.empty() ? WarningAnswer::Abort : warnings.front();
        if (!warnings.empty()) {
            warnings.pop_front();
        }
        return answer;
    }
    std::optional<std::string> chooseFile(const FileFilter& filter) override {
        log.push_back("dialog: " + filter.description + "|" + filter.pattern);
        // With no scripted file left, the dialog acts as if it had been cancelled.
        auto file = files.empty() ? std::nullopt : files.front();
        if (!files.empty()) {
            files.pop_front();
        }
        return file;
    }
    void showError(const std::string& text) override { log.push_back("error: " + text); }
};

// The complete log entry for a refused candidate. The text names the file that failed, so
// comparing logs also shows which candidate was tried last.
std::string warning(const fs::path& candidate) {
    return "warn: " + candidate.string() +
           " is not compatible with Kelvane or is missing !\nDo you want to select the proper dll "
           "?";
}
const std::string kDialog = "dialog: NPClient.so|NPClient.so";
const std::string kError = "error: Error loading NPClient.so.";

std::string lib(const fs::path& folder) {
    return (folder / "NPClient.so").string();
}
// The form in which an accepted folder is registered, with a separator at the end.
std::string slash(const fs::path& folder) {
    return folder.string() + "/";
}

// One row of the table: the state before the search, the scripted answers, and what must come out.
struct Situation {
    const char* name;
    std::optional<std::string> registeredPath; // nullopt: the key does not exist
    fs::path appFolder;
    std::deque<GameClientUi::WarningAnswer> warnings;
    std::deque<std::optional<std::string>> files;
    // Expected:
    std::vector<std::string> questions;
    // For Terminate the file name is empty and the registry value stays as it was.
    GameClientLocation::Outcome outcome;
    std::string fileName;
    std::optional<std::string> pathAfter;
};

// Test names carry the situation; print only that.
void PrintTo(const Situation& s, std::ostream* out) {
    *out << s.name;
}

using Answer = GameClientUi::WarningAnswer;

// Where the registered folder should win, the application folder holds the wrong library, so the
// result shows which one was used. In IncompatiblePicksUntilValid the registered and application
// folders both fail, but only the second is named in the first warning; the user then picks the
// wrong file, is warned about that one, and picks the valid one, whose folder is registered.
std::vector<Situation> situations() {
    const fs::path missing = "/nonexistent/kelvane/folder";
    return {
        {"RegisteredFolderValid",
         slash(kValidFolder),
         kWrongFolder,
         {},
         {},
         {},
         GameClientLocation::Outcome::Accepted,
         lib(kValidFolder),
         slash(kValidFolder)},
        {"PathWithoutSeparatorRewritten",
         kValidFolder.string(),
         kWrongFolder,
         {},
         {},
         {},
         GameClientLocation::Outcome::Accepted,
         lib(kValidFolder),
         slash(kValidFolder)},
        {"KeyMissingOnlyAppFolderValid",
         std::nullopt,
         kValidFolder,
         {},
         {},
         {},
         GameClientLocation::Outcome::Accepted,
         lib(kValidFolder),
         slash(kValidFolder)},
        {"RegisteredWrongProviderAppFolderValid",
         slash(kWrongFolder),
         kValidFolder,
         {},
         {},
         {},
         GameClientLocation::Outcome::Accepted,
         lib(kValidFolder),
         slash(kValidFolder)},
        {"RegisteredWithoutExportAppFolderValid",
         slash(kNoExportFolder),
         kValidFolder,
         {},
         {},
         {},
         GameClientLocation::Outcome::Accepted,
         lib(kValidFolder),
         slash(kValidFolder)},
        {"BothMissingAbort",
         slash(missing),
         missing,
         {Answer::Abort},
         {},
         {"beep", warning(lib(missing)), "beep", kError},
         GameClientLocation::Outcome::Terminate,
         "",
         slash(missing)},
        {"AppFolderWrongDialogPicksValid",
         "",
         kWrongFolder,
         {Answer::Ok},
         {lib(kValidFolder)},
         {"beep", warning(lib(kWrongFolder)), kDialog},
         GameClientLocation::Outcome::Accepted,
         lib(kValidFolder),
         slash(kValidFolder)},
        // Cancelling retries the previous candidate, which fails and warns again.
        {"DialogCancelledThenAbort",
         "",
         kNoExportFolder,
         {Answer::Ok, Answer::Abort},
         {std::nullopt},
         {"beep", warning(lib(kNoExportFolder)), kDialog, "beep", warning(lib(kNoExportFolder)),
          "beep", kError},
         GameClientLocation::Outcome::Terminate,
         "",
         ""},
        // A user who keeps picking incompatible files keeps being asked.
        {"IncompatiblePicksUntilValid",
         slash(kWrongFolder),
         kNoExportFolder,
         {Answer::Ok, Answer::Ok},
         {lib(kWrongFolder), lib(kValidFolder)},
         {"beep", warning(lib(kNoExportFolder)), kDialog, "beep", warning(lib(kWrongFolder)),
          kDialog},
         GameClientLocation::Outcome::Accepted,
         lib(kValidFolder),
         slash(kValidFolder)},
    };
}

// Gives every situation its own temporary folder, so no registry file carries over from one to the
// next.
class LocateGameClientTest : public ::testing::TestWithParam<Situation> {
protected:
    void SetUp() override {
        // mkdtemp() replaces the six X characters in place, so the pattern has to be a writable
        // string and holds the real name afterwards.
        std::string pattern = "/tmp/kelvane-gameclient-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST_P(LocateGameClientTest, AsksInOrderAndRegistersTheAcceptedFolder) {
    const Situation& s = GetParam();
    platform::Registry registry(folder_ / "registry.ini");
    // Without a registered path the key is not created at all, which differs from an existing key
    // with an empty value.
    if (s.registeredPath) {
        ASSERT_TRUE(registry.openKey(kGameClientKey, platform::Registry::Open::CreateIfMissing));
        ASSERT_TRUE(registry.writeString("Path", *s.registeredPath));
        // Closed so that LocateGameClient starts with no key open on the registry object it is
        // given.
        registry.closeKey();
    }
    ScriptedUi ui;
    // The queues are copies, because the parameter is constant and the interface uses up its
    // answers.
    ui.warnings = s.warnings;
    ui.files = s.files;

    const GameClientLocation result = LocateGameClient(s.appFolder, registry, ui);

    EXPECT_EQ(ui.log, s.questions);
    EXPECT_EQ(result.outcome, s.outcome);
    EXPECT_EQ(result.fileName, s.fileName);
    EXPECT_TRUE(ui.warnings.empty() && ui.files.empty()) << "scripted answers left over";
    // A second registry object on the same file shows what was really stored, not what the first
    // one holds in memory.
    platform::Registry after(registry.file());
    // The key must exist even where the situation began without it, so opening it here never
    // creates it.
    ASSERT_TRUE(after.openKey(kGameClientKey, platform::Registry::Open::ExistingOnly));
    EXPECT_EQ(after.readValue("Path"), s.pathAfter);
}

// GoogleTest allows only letters, digits and underscores in these names, which is why the
// situations are named without spaces.
INSTANTIATE_TEST_SUITE_P(Situations, LocateGameClientTest, ::testing::ValuesIn(situations()),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers one accepted and one terminated search. In the second, the library has to be loaded
// before its provider can be found wrong, so refusing it must release it as well.
TEST(LocateGameClient, ReleasesTheLibraryOnEveryWayOut) {
    // A library still loaded would stay listed in the process's map of objects.
    auto loaded = [] {
        // Linux lists each file mapped into the process here with its path, so a loaded library is
        // found by its file name, whichever folder it came from.
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            if (line.find("NPClient.so") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    std::string pattern = "/tmp/kelvane-gameclient-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    {
        // The registry file is new and has no path, so the application folder passed below is the
        // candidate that decides.
        platform::Registry registry(folder / "accepted.ini");
        ScriptedUi ui;
        EXPECT_EQ(LocateGameClient(kValidFolder, registry, ui).outcome,
                  GameClientLocation::Outcome::Accepted);
        EXPECT_FALSE(loaded());
    }
    {
        platform::Registry registry(folder / "terminate.ini");
        ScriptedUi ui;
        ui.warnings = {Answer::Abort};
        EXPECT_EQ(LocateGameClient(kWrongFolder, registry, ui).outcome,
                  GameClientLocation::Outcome::Terminate);
        EXPECT_FALSE(loaded());
    }
    fs::remove_all(folder);
}

} // namespace
