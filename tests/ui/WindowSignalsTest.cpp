// The real program's window under a signal (what a logout, `systemctl --user stop`, `kill` or
// Ctrl+C sends): it closes as the window's close does, without its questions, saves what the
// session changed, and ends with 0. Runs the built `kelvane` on this test's private X server.

#include "platform/MessageChannel.h"
#include "tests/outputs/SharedMemTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tools.h"

#include <QCoreApplication>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kAppDir = KELVANE_TEST_APP_DIR;

// Waits for the child to end; its wait status, or -1 after the time-out (it is then killed).
int waitFor(pid_t pid, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

class WindowSignals : public ::testing::TestWithParam<int> {};

TEST_P(WindowSignals, CloseWithoutQuestionsSavingTheSessionsChanges) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "no X display (this test runs on a private Xvfb through ctest)";
    }
    if (!toolOnPath("xdotool")) {
        GTEST_SKIP() << "xdotool is missing (scripts/install-deps.sh installs it)";
    }
    TempFolder temp;
    shmtest::UniqueNames names;
    const fs::path app = temp / "app";
    const fs::path run = temp / "run";
    fs::create_directories(app / "Profiles");
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    writeFile(app / "Profiles" / "Racing.kvx", "");
    writeFile(app / "Games.ini", "[Games]\n4711=Test Game\n");
    // The close would ask "Are you sure...?" (ConfirmClose), which nobody answers here.
    writeFile(app / "Kelvane.ini",
              "[BinaryOptions]\nConfirmClose=1\nAutoLoadProfile=1\nAutoMinimize=0\n"
              "[Games]\n4711=Racing\n");

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    for (const std::string& e :
         {"KELVANE_APP_DIR=" + app.string(), "XDG_RUNTIME_DIR=" + run.string(),
          "XDG_CONFIG_HOME=" + (temp / "config").string(), "KELVANE_SHM_NAME=" + names.block,
          "KELVANE_MUTEX_NAME=" + names.mutex, "KELVANE_MAILBOX_NAME=" + names.block + "-GameID",
          "GST_REGISTRY=" + (temp / "registry.bin").string()}) {
        env.push_back(e);
    }
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string program = (kAppDir / "kelvane").string();
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    // Up once it takes game announcements; a game then switches the profile: a change of this
    // session that only the close saves.
    const fs::path socket = run / "kelvane" / "KV_GameID";
    for (int i = 0; i < 300 && !fs::exists(socket); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(fs::exists(socket)) << "the window did not come up";
    ASSERT_TRUE(platform::MessageChannel::send(4711, socket));
    // The window's title names the profile once the game's is loaded (a loaded machine may
    // take a while).
    bool switched = false;
    for (int i = 0; i < 200 && !switched; ++i) {
        switched = std::system("xdotool search --name '^Kelvane - Racing' >/dev/null 2>&1") == 0;
        if (!switched) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(switched) << "the game's profile was not loaded";

    ASSERT_EQ(::kill(pid, GetParam()), 0);
    const int status = waitFor(pid, 30s);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string settings = readFile(app / "Kelvane.ini");
    EXPECT_NE(settings.find("Profile=" + (app / "Profiles" / "Racing.kvx").string()),
              std::string::npos)
        << settings;
    EXPECT_NE(settings.find("[Camera]"), std::string::npos) << settings; // the camera's too
    platform::SharedMemory::unlink(names.block + "-GameID");
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowSignals, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

} // namespace
