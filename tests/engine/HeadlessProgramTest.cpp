// The headless program as a user meets it: its arguments, its status lines, a second copy,
// a demo file without frames. Runs the built `kelvane --headless` in a folder of its own.

#include "tests/outputs/SharedMemTestSupport.h"
#include "tests/support/TempFolder.h"

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const std::filesystem::path kAppDir = KELVANE_TEST_APP_DIR;

class HeadlessProgramTest : public ::testing::Test {
protected:
    HeadlessProgramTest() {
        std::filesystem::create_directories(temp / "app");
        std::filesystem::create_directories(temp / "run");
    }

    // Runs the program with this test's own folders and objects; returns its exit code and
    // fills what it printed (standard output and, separately, standard error).
    int run(const std::string& arguments, std::string& out, std::string& err,
            const std::filesystem::path& folder = {}, const std::string& runtimeFolder = "run") {
        return runProgram("--headless " + arguments, out, err, folder, runtimeFolder);
    }
    int runProgram(const std::string& arguments, std::string& out, std::string& err,
                   const std::filesystem::path& folder = {},
                   const std::string& runtimeFolder = "run") {
        const std::string errFile = (temp / "stderr.txt").string();
        const std::string command =
            "cd '" + (folder.empty() ? temp.path() : folder).string() +
            "' && env XDG_RUNTIME_DIR='" + (temp / runtimeFolder).string() + "' XDG_CONFIG_HOME='" +
            (temp / "config").string() + "' KELVANE_APP_DIR='" + (temp / "app").string() +
            "' KELVANE_SHM_NAME=" + names.block + " KELVANE_MUTEX_NAME=" + names.mutex +
            " GST_REGISTRY='" + (temp / "registry.bin").string() + "' timeout 60 '" +
            (kAppDir / "kelvane").string() + "' " + arguments + " 2>'" + errFile + "'";
        std::FILE* pipe = popen(command.c_str(), "r");
        out.clear();
        std::array<char, 512> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
            out += buffer.data();
        }
        const int status = pclose(pipe);
        std::ifstream in(errFile);
        err.assign(std::istreambuf_iterator<char>(in), {});
        return WEXITSTATUS(status);
    }

    TempFolder temp;
    shmtest::UniqueNames names;
};

TEST_F(HeadlessProgramTest, SecondsMustBeAFiniteNumberNotBelowZero) {
    std::string out, err;
    for (const char* bad : {"--seconds", "--seconds abc", "--seconds -1", "--seconds inf",
                            "--seconds nan", "--seconds 3s", "--bogus"}) {
        EXPECT_EQ(run(bad, out, err), 2) << bad;
        EXPECT_FALSE(err.empty()) << bad;
    }
    // run() overwrites `err`, so after the loop it holds the message for "--bogus" alone; "abc" is
    // run again to check its own text.
    EXPECT_NE(err.find("unknown argument '--bogus'"), std::string::npos) << err;
    EXPECT_EQ(run("--seconds abc", out, err), 2);
    EXPECT_NE(err.find("--seconds needs a number of seconds >= 0, not abc"), std::string::npos)
        << err;
    // Nothing was started: no settings were written.
    EXPECT_FALSE(std::filesystem::exists(temp / "app" / "Kelvane.ini"));
}

TEST_F(HeadlessProgramTest, JsonPrintsOneObjectASecondWithTheStatusFields) {
    std::string out, err;
    ASSERT_EQ(run("--json --seconds 3.5", out, err), 0) << err;
    int lines = 0;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        const std::string line = out.substr(start, end - start);
        start = end == std::string::npos ? out.size() : end + 1;
        ++lines;
        EXPECT_EQ(line.front(), '{') << line;
        EXPECT_EQ(line.back(), '}') << line;
        for (const char* key :
             {"\"fps\": ", "\"jitter\": ", "\"points\": ", "\"tracking\": \"",
              "\"yaw_deg\": ", "\"pitch_deg\": ", "\"roll_deg\": ", "\"x\": ", "\"y\": ", "\"z\": ",
              "\"profile\": \"Default\"", "\"source\": \"Demo Video\""}) {
            EXPECT_NE(line.find(key), std::string::npos) << key << " in " << line;
        }
    }
    EXPECT_GE(lines, 3);
    EXPECT_NE(out.find("\"tracking\": \"tracking\""), std::string::npos) << out;
}

TEST_F(HeadlessProgramTest, PreciseHoldsForTheRunAndTheJsonSaysSo) {
    std::string out, err;
    ASSERT_EQ(run("--json --seconds 1.5", out, err), 0) << err;
    EXPECT_NE(out.find("\"precise\": false}"), std::string::npos) << out;
    ASSERT_EQ(run("--precise --json --seconds 2.5", out, err), 0) << err;
    EXPECT_NE(out.find("\"precise\": true}"), std::string::npos) << out;
    EXPECT_NE(out.find("\"tracking\": \"tracking\""), std::string::npos) << out;
    // The stored setting stays off: the saved file has no precise key.
    std::ifstream in(temp / "app" / "Kelvane.ini");
    const std::string ini(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(ini.find("PrecisePose"), std::string::npos) << ini;
}

TEST_F(HeadlessProgramTest, ASecondCopyEndsWithItsMessageAndCode) {
    std::string out, err;
    // The first copy needs its own strings because run() fills them from this thread while the
    // test continues.
    std::thread first([&] {
        std::string o, e;
        run("--seconds 6", o, e);
    });
    // The first copy holds the lock once it has written its first line.
    std::string secondErr;
    // Stays 0 if no lock file appears within 40 tries of 250 ms, about 10 seconds, so the check
    // for 3 then fails.
    int code = 0;
    for (int attempt = 0; attempt < 40; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const std::string lockFile = (temp / "run" / "kelvane" / "kelvane.lock").string();
        if (std::filesystem::exists(lockFile)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            code = run("--seconds 1", out, secondErr);
            break;
        }
    }
    first.join();
    EXPECT_EQ(code, 3);
    EXPECT_NE(secondErr.find("Another instance is running. Terminating"), std::string::npos)
        << secondErr;
}

// A copy started from another terminal or service sees another $XDG_RUNTIME_DIR, where the
// per-user lock is not: the block's own lock still refuses it.
TEST_F(HeadlessProgramTest, ASecondCopyWithAnotherRuntimeFolderIsRefused) {
    std::filesystem::create_directories(temp / "run2");
    std::filesystem::permissions(temp / "run2", std::filesystem::perms::owner_all);
    std::thread first([&] {
        std::string o, e;
        run("--seconds 6", o, e);
    });
    int code = 0;
    std::string out, secondErr;
    for (int attempt = 0; attempt < 40; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (std::filesystem::exists("/dev/shm/" + names.block)) {
            code = run("--seconds 1", out, secondErr, {}, "run2");
            break;
        }
    }
    first.join();
    EXPECT_EQ(code, 3);
    EXPECT_NE(secondErr.find("Another instance is running. Terminating"), std::string::npos)
        << secondErr;
}

TEST_F(HeadlessProgramTest, ADemoFileWithoutFramesStopsWithAMessageNamingIt) {
    // The demo's headers without a single frame.
    std::ifstream demo(kAppDir / "demo.avi", std::ios::binary);
    std::string head(6000, '\0');
    demo.read(head.data(), static_cast<std::streamsize>(head.size()));
    const auto folder = temp / "cwd";
    std::filesystem::create_directories(folder);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program opens it.
    std::ofstream(folder / "demo.avi", std::ios::binary) << head;
    std::string out, err;
    // The 20 seconds are only an upper limit: the run must end with 1 because of the file.
    EXPECT_EQ(run("--seconds 20", out, err, folder), 1);
    EXPECT_NE(err.find((folder / "demo.avi").string()), std::string::npos) << err;
}

// A start that fails after the settings file is open (the block's name taken by an object
// others can write, as a full /dev/shm or another user's object would) ends with 1 and leaves
// the file exactly as it was.
TEST_F(HeadlessProgramTest, AFailedStartLeavesTheSettingsFileAsItWas) {
    const std::string settings = "[Defaults]\nThreshold=150\nAutoCenteringSpeed=25\n";
    writeFile(temp / "app" / "Kelvane.ini", settings);
    const int fd = shm_open(("/" + names.block).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0666), 0);
    close(fd);
    std::string out, err;
    EXPECT_EQ(run("--seconds 2", out, err), 1);
    EXPECT_NE(err.find("is open to other users"), std::string::npos) << err;
    EXPECT_EQ(readFile(temp / "app" / "Kelvane.ini"), settings);
}

// A damaged demo file still plays its first frames, which GStreamer loops without a word: the
// run stops with a message instead of publishing their pose as live.
TEST_F(HeadlessProgramTest, ADamagedDemoFileStopsWithAMessageNamingIt) {
    std::ifstream demo(kAppDir / "demo.avi", std::ios::binary);
    const std::string whole{std::istreambuf_iterator<char>(demo), {}};
    ASSERT_GT(whole.size(), 100000u);
    std::string zeroed = whole.substr(0, 5000);
    zeroed.resize(whole.size(), '\0');
    const std::pair<const char*, std::string> files[] = {
        {"truncated to 64 KB", whole.substr(0, 65536)},
        {"zeroed after its first 5000 bytes", zeroed},
    };
    for (const auto& [what, bytes] : files) {
        SCOPED_TRACE(what);
        const auto folder = temp / "cwd";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "demo.avi", std::ios::binary | std::ios::trunc) << bytes;
        std::string out, err;
        EXPECT_EQ(run("--seconds 20", out, err, folder), 1);
        EXPECT_NE(err.find("The demo video " + (folder / "demo.avi").string() +
                           " is damaged: it ends after "),
                  std::string::npos)
            << err;
    }
}

TEST_F(HeadlessProgramTest, AProfileIsChosenByNameNeverByPath) {
    std::string out, err;
    EXPECT_EQ(run("--profile ../Kelvane --seconds 0", out, err), 2);
    EXPECT_EQ(run("--profile Missing --seconds 0", out, err), 2);
    EXPECT_NE(err.find("there is no profile \"Missing\""), std::string::npos) << err;
    // Lower-case "default" selects the profile reported as "Default", so case does not matter in
    // the name.
    EXPECT_EQ(run("--profile default --json --seconds 1.5", out, err), 0) << err;
    EXPECT_NE(out.find("\"profile\": \"Default\""), std::string::npos) << out;
}

// --help and --version answer anywhere; without a display the window is not tried (Qt would
// abort): the program says how to track without one.
TEST(ProgramWithoutDisplay, HelpVersionAndTheWayToRunHeadless) {
    const auto run = [](const std::string& arguments, std::string& out) {
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                                    (kAppDir / "kelvane").string() + "' " + arguments + " 2>&1";
        std::FILE* pipe = popen(command.c_str(), "r");
        out.clear();
        std::array<char, 512> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
            out += buffer.data();
        }
        return WEXITSTATUS(pclose(pipe));
    };
    std::string out;
    EXPECT_EQ(run("--help", out), 0);
    EXPECT_NE(out.find("Usage: kelvane"), std::string::npos) << out;
    EXPECT_NE(out.find("--headless"), std::string::npos) << out;
    EXPECT_EQ(run("--version", out), 0);
    EXPECT_EQ(out.rfind("Kelvane ", 0), 0u) << out;
    EXPECT_EQ(run("", out), 1);
    EXPECT_NE(out.find("Run `kelvane --headless` to track without a window."), std::string::npos)
        << out;
}

// The source list as the Cam page shows it, without a display and without starting anything;
// --source takes a listed name and refuses any other, naming the choices.
TEST_F(HeadlessProgramTest, SourcesAreListedAndChosenByTheirListedName) {
    std::string out, err;
    ASSERT_EQ(runProgram("--list-sources", out, err), 0) << err;
    ASSERT_TRUE(out.starts_with("Demo Video\n")) << out;
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(runProgram("--list-sources --json", out, err), 2);
    EXPECT_NE(err.find("--json"), std::string::npos) << err;

    EXPECT_EQ(run("--source", out, err), 2);
    EXPECT_NE(err.find("--source needs a source name"), std::string::npos) << err;
    // Names are matched exactly, as the Cam page's list holds them.
    for (const char* bad : {"'No Such Camera'", "'demo video'"}) {
        EXPECT_EQ(run(std::string("--source ") + bad + " --seconds 0", out, err), 2) << bad;
        EXPECT_NE(err.find("the sources are: \"Demo Video\""), std::string::npos) << err;
    }
    EXPECT_FALSE(std::filesystem::exists(temp / "app" / "Kelvane.ini"));

    // A saved camera that is gone no longer stops the run when the demo is asked for, and
    // the choice is saved as the Cam page's is.
    std::ofstream(temp / "app" / "Kelvane.ini") << "[Camera]\nName=Gone Camera\n";
    EXPECT_EQ(run("--seconds 0", out, err), 1);
    EXPECT_NE(err.find("\"Gone Camera\" is not connected"), std::string::npos) << err;
    ASSERT_EQ(run("--source 'Demo Video' --json --seconds 2.5", out, err), 0) << err;
    EXPECT_NE(out.find("\"tracking\": \"tracking\""), std::string::npos) << out;
    std::ifstream ini(temp / "app" / "Kelvane.ini");
    const std::string text(std::istreambuf_iterator<char>(ini), {});
    EXPECT_NE(text.find("Name=Demo Video"), std::string::npos) << text;
}

} // namespace
