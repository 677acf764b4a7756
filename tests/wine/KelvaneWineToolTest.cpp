// kelvane-wine on prefixes of the tests' own: a Wine prefix (changed through the system's
// Wine) and a Steam-like layout (compatdata/APPID/pfx in a second library listed by
// libraryfolders.vdf, changed as text only), both read back with `wine reg query`; a second
// run changes nothing; what is not a usable prefix is refused.

#include "tests/support/WineTestSupport.h"
#include "tools/kelvane-wine/WinePrefix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace winetest;

// Runs the built command-line tool as a child process on throwaway prefixes and checks its exit
// code, its messages and what it left on disk. The fixture keeps home and configuration in a
// temporary folder, can lay out a Steam library there, and reads the registered path back through
// Wine. The tests take a snapshot of user.reg or a file time, run the tool and compare. A
// wineserver keeps the registry in memory and saves it later, so whether one is running matters
// wherever that file is compared.
constexpr const char* kRegKey = "HKCU\\Software\\NaturalPoint\\NATURALPOINT\\NPClient Location";

// The error_code overload gives the smallest time for a missing file instead of throwing. Two
// missing files would therefore compare equal, so it is used on files whose contents the tests
// compare too.
fs::file_time_type mtime(const fs::path& p) {
    std::error_code ec;
    return fs::last_write_time(p, ec);
}

class KelvaneWineTool : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so the tests need no check of their
    // own for Wine.
    void SetUp() override {
        if (wine().wine64.empty() || wine().wineserver.empty()) {
            GTEST_SKIP() << "Wine is not installed (scripts/install-deps.sh installs wine64)";
        }
        fs::create_directories(temp_ / "home");
    }

    // WINEPREFIX is listed even when no prefix is given, then as an empty string, so that a value
    // from the tester's own shell is not what the tool sees.
    std::map<std::string, std::string> env(const fs::path& winePrefix = {}) const {
        return {{"HOME", (temp_ / "home").string()},
                {"XDG_CONFIG_HOME", (temp_ / "config").string()},
                {"WINEPREFIX", winePrefix.string()}};
    }

    // Returns the exit code and fills output with the child's two sets of lines, one after the
    // other, so a test can look for a message without knowing which stream carried it. The order
    // between the two sets is not kept. The output is cleared first, so one string can serve
    // several runs.
    int tool(const std::vector<std::string>& args, std::string& output,
             const fs::path& winePrefix = {}) {
        std::vector<std::string> argv{KV_KELVANE_WINE_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        Child child(argv, env(winePrefix));
        const int rc = child.finish(120s);
        output.clear();
        for (const auto& l : child.lines(false)) {
            output += l + "\n";
        }
        for (const auto& l : child.lines(true)) {
            output += l + "\n";
        }
        return rc;
    }

    // The value as the prefix's Wine reads it.
    std::string queryPath(const fs::path& prefix) {
        std::string output;
        // The whole printed answer is returned and the exit code ignored: a missing value shows as
        // missing text in the caller's search. The query runs Wine, which starts a server on the
        // prefix.
        run({wine().wine64.string(), "reg", "query", kRegKey, "/v", "Path"},
            wineEnvironment(prefix), &output);
        return output;
    }

    // Compares whole contents with the files in KV_DLL_DIR, so a cut-off or different copy fails
    // and not just a missing one.
    void expectDllsInstalled(const fs::path& prefix) {
        for (const char* dll : {"NPClient.dll", "NPClient64.dll"}) {
            EXPECT_EQ(readFile(prefix / "drive_c/Program Files/Kelvane" / dll),
                      readFile(fs::path(KV_DLL_DIR) / dll))
                << dll;
        }
    }

    // A Steam installation in the home with a second library holding the title's prefix.
    fs::path steamLayout(const std::string& appId) {
        const fs::path steam = temp_ / "home/.local/share/Steam";
        const fs::path library = temp_ / "Games/SteamLibrary";
        fs::create_directories(steam / "steamapps");
        fs::create_directories(library / "steamapps/compatdata" / appId);
        // Entry 0 is the Steam folder itself and entry 1 the second library, the only one with a
        // compatdata folder. The title is found only if the list is read past its first entry.
        writeFile(steam / "steamapps/libraryfolders.vdf",
                  "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam.string() +
                      "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + library.string() +
                      "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"" + appId + "\"\t\t\"1\"\n\t\t}\n\t}\n}\n");
        // Proton writes its version beside the prefix.
        writeFile(library / "steamapps/compatdata" / appId / "version", "8.0-4\n");
        // The pfx folder is not made here; callers pass this path to TestPrefix.
        return library / "steamapps/compatdata" / appId / "pfx";
    }

    // As a fixture member it outlives the TestPrefix objects, which are locals of the test bodies
    // and lie inside it.
    TempFolder temp_;
};

TEST_F(KelvaneWineTool, RegistersAWinePrefixOnceAndChangesNothingTheSecondTime) {
    TestPrefix prefix(temp_ / "wine-prefix");
    std::string out;
    ASSERT_EQ(tool({"register", "--prefix", prefix.path().string()}, out), 0) << out;
    EXPECT_NE(out.find("the system's Wine"), std::string::npos) << out;
    EXPECT_NE(out.find("NPClient.dll: copied"), std::string::npos) << out;
    EXPECT_NE(out.find("NPClient64.dll: copied"), std::string::npos) << out;
    EXPECT_NE(out.find("Path: set to C:\\Program Files\\Kelvane\\"), std::string::npos) << out;
    expectDllsInstalled(prefix.path());
    EXPECT_NE(queryPath(prefix.path()).find("Path    REG_SZ    C:\\Program Files\\Kelvane\\"),
              std::string::npos)
        << queryPath(prefix.path());
    // The query above left a server that may not have saved yet. It is stopped so that user.reg is
    // final before the snapshot.
    stopServer(prefix.path());

    const std::string registry = readFile(prefix.path() / "user.reg");
    // Equal contents would also result from copying the DLL again; only the unchanged time shows
    // that the copy was skipped.
    const auto dllTime = mtime(prefix.path() / "drive_c/Program Files/Kelvane/NPClient64.dll");
    ASSERT_EQ(tool({"register", "--prefix", prefix.path().string()}, out), 0) << out;
    EXPECT_NE(out.find("NPClient.dll: up to date"), std::string::npos) << out;
    EXPECT_NE(out.find("NPClient64.dll: up to date"), std::string::npos) << out;
    EXPECT_NE(out.find("Path: already C:\\Program Files\\Kelvane\\"), std::string::npos) << out;
    stopServer(prefix.path());
    EXPECT_EQ(readFile(prefix.path() / "user.reg"), registry);
    EXPECT_EQ(mtime(prefix.path() / "drive_c/Program Files/Kelvane/NPClient64.dll"), dllTime);

    // Here the prefix reaches the tool through WINEPREFIX, not through an argument.
    ASSERT_EQ(tool({"status"}, out, prefix.path()), 0) << out;
    // The tool prints the resolved path, which differs from the test's own if the temporary folder
    // lies behind a symbolic link.
    EXPECT_NE(
        out.find(fs::canonical(prefix.path()).string() + ": Path=C:\\Program Files\\Kelvane\\"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("NPClient.dll: Kelvane's, this build"), std::string::npos) << out;
    EXPECT_NE(out.find("NPClient64.dll: Kelvane's, this build"), std::string::npos) << out;
}

TEST_F(KelvaneWineTool, RegistersASteamTitleAsTextWithoutRunningWine) {
    TestPrefix prefix(steamLayout("4711"));
    const std::string before = readFile(prefix.path() / "user.reg");
    // Wine rewrites this stamp when it updates a prefix, so an unchanged one is a sign that it did
    // not run. The read-back through Wine therefore has to stay at the end of the test.
    const std::string stamp = readFile(prefix.path() / ".update-timestamp");
    std::string out;
    ASSERT_EQ(tool({"register", "--steam", "4711"}, out), 0) << out;
    EXPECT_NE(out.find("user.reg edited as text"), std::string::npos) << out;
    // No Wine ran on it: no server, the stamp as it was, and the file only gained the key.
    EXPECT_FALSE(winetool::wineserverRunning(prefix.path()));
    EXPECT_EQ(readFile(prefix.path() / ".update-timestamp"), stamp);
    const std::string after = readFile(prefix.path() / "user.reg");
    ASSERT_GT(after.size(), before.size());
    // The old contents must be an exact prefix of the new ones: the key is appended and nothing
    // before it moves.
    EXPECT_EQ(after.substr(0, before.size()), before);
    // Registry files write the backslashes of a key name twice, hence four in the literal. The
    // match stops after the bracket and space because a modification time, different on each run,
    // follows there.
    EXPECT_EQ(after.substr(before.size())
                  .rfind("\n[Software\\\\NaturalPoint\\\\NATURALPOINT\\\\NPClient Location] ", 0),
              0u)
        << after.substr(before.size());
    expectDllsInstalled(prefix.path());

    // Twice: nothing changes, not even the file's time.
    const auto fileTime = mtime(prefix.path() / "user.reg");
    ASSERT_EQ(tool({"register", "--steam", "4711"}, out), 0) << out;
    EXPECT_NE(out.find("Path: already"), std::string::npos) << out;
    EXPECT_EQ(readFile(prefix.path() / "user.reg"), after);
    EXPECT_EQ(mtime(prefix.path() / "user.reg"), fileTime);

    // No prefix is passed, so status has to find the title through the library list under the
    // temporary home.
    ASSERT_EQ(tool({"status"}, out), 0) << out;
    EXPECT_NE(out.find("[Steam 4711]: Path=C:\\Program Files\\Kelvane\\"), std::string::npos)
        << out;

    // The prefix's own Wine (here the system's, which made this test prefix) reads it back.
    EXPECT_NE(queryPath(prefix.path()).find("Path    REG_SZ    C:\\Program Files\\Kelvane\\"),
              std::string::npos)
        << queryPath(prefix.path());
}

TEST_F(KelvaneWineTool, RefusesAPrefixInUse) {
    TestPrefix prefix(steamLayout("4712"));
    const std::string before = readFile(prefix.path() / "user.reg");
    // A persistent server of the prefix stands for the running game.
    ASSERT_EQ(run({wine().wineserver.string(), "-p"}, wineEnvironment(prefix.path())), 0);
    // Polls for at most 100 times 50 ms, about 5 seconds; the assertion after the loop tells a
    // time-out from success.
    for (int i = 0; i < 100 && !winetool::wineserverRunning(prefix.path()); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(winetool::wineserverRunning(prefix.path()));
    std::string out;
    // An edit of the text would be lost here, since the running server would later save its own
    // copy over it.
    EXPECT_EQ(tool({"register", "--steam", "4712"}, out), 1) << out;
    EXPECT_NE(out.find("is in use (its wineserver is running)"), std::string::npos) << out;
    EXPECT_EQ(readFile(prefix.path() / "user.reg"), before);
    // With user.reg unchanged and no folder made, the refusal must have come before the first
    // write.
    EXPECT_FALSE(fs::exists(prefix.path() / "drive_c/Program Files/Kelvane"));
    // A persistent server does not end by itself and would outlive the folder it works on.
    killServer(prefix.path());
    EXPECT_FALSE(winetool::wineserverRunning(prefix.path()));
}

TEST_F(KelvaneWineTool, RefusesWhatIsNotAUsablePrefix) {
    fs::create_directories(temp_ / "plain");
    writeFile(temp_ / "file", "x");
    // This one has a drive_c and a user.reg and is still refused, so those two alone do not make a
    // prefix.
    fs::create_directories(temp_ / "half/drive_c");
    writeFile(temp_ / "half/user.reg", "WINE REGISTRY Version 2\n");
    struct Case {
        std::vector<std::string> args;
        // 1 stands for a prefix or title that was refused, 2 for a command line that was not
        // understood.
        int rc;
        const char* text;
    };
    // An APPID names a folder under compatdata, so "../1" would lead out of it if more than digits
    // were accepted. The last two cases fail on the command line itself: one names no target, the
    // other an unknown command.
    const Case cases[] = {
        {{"register", "--prefix", (temp_ / "plain").string()}, 1, "is not a Wine prefix"},
        {{"register", "--prefix", (temp_ / "half").string()}, 1, "is not a Wine prefix"},
        {{"register", "--prefix", (temp_ / "file").string()}, 1, "is not a folder"},
        {{"register", "--prefix", (temp_ / "missing").string()}, 1, "does not exist"},
        {{"register", "--steam", "99"}, 1, "no Proton prefix for APPID 99"},
        {{"register", "--steam", "../1"}, 1, "a Steam APPID is a number"},
        {{"register"}, 2, "Usage:"},
        {{"unregister", "--prefix", "x"}, 2, "Usage:"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(tool(c.args, out), c.rc) << out;
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
    }
    EXPECT_FALSE(fs::exists(temp_ / "plain/drive_c"));
}

// A prefix whose user.reg is empty or garbage: Wine would load nothing from it and write
// nothing back. The tool says so and changes nothing; it never reports a value it did not set.
TEST_F(KelvaneWineTool, ADamagedUserRegIsRefusedAndLeftAlone) {
    TestPrefix prefix(temp_ / "wine-prefix");
    // A server still running could save its registry over the contents planted below.
    stopServer(prefix.path());
    const fs::path file = prefix.path() / "user.reg";
    std::string garbage(4096, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        // A fixed formula gives the same bytes on each run. The cast keeps the low eight bits
        // after the shift: index 0 gives 0x00, index 1 gives 0xBB, index 2 gives 0x77.
        garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    for (const std::string& content : {std::string(), garbage}) {
        writeFile(file, content);
        std::string out;
        EXPECT_EQ(tool({"register", "--prefix", prefix.path().string()}, out), 1) << out;
        EXPECT_NE(out.find(file.string() + " is not a Wine registry file (empty or damaged)"),
                  std::string::npos)
            << out;
        // A failing exit code is not enough: the output must not claim a value was set either.
        EXPECT_EQ(out.find("Path: set to"), std::string::npos) << out;
        EXPECT_EQ(readFile(file), content);
    }
}

TEST_F(KelvaneWineTool, RefusesAnotherUsersPrefix) {
    // Root could write to the folder whoever owns it, so the refusal has to come from an ownership
    // check and not from a failed write.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a test folder to another user";
    }
    TestPrefix prefix(temp_ / "theirs");
    const std::string before = readFile(prefix.path() / "user.reg");
    // Only the top folder changes hands, so its owner alone must decide; the files inside still
    // belong to root.
    ASSERT_EQ(::chown(prefix.path().c_str(), 65534, 65534), 0);
    std::string out;
    EXPECT_EQ(tool({"register", "--prefix", prefix.path().string()}, out), 1) << out;
    EXPECT_NE(out.find("belongs to another user"), std::string::npos) << out;
    EXPECT_EQ(readFile(prefix.path() / "user.reg"), before);
    EXPECT_FALSE(fs::exists(prefix.path() / "drive_c/Program Files/Kelvane"));
    // Given back before the prefix object is destroyed, because Wine itself refuses to work on a
    // prefix owned by someone else.
    ASSERT_EQ(::chown(prefix.path().c_str(), 0, 0), 0);
}

} // namespace
