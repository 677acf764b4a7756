#pragma once

// Helpers of the tests on real drivers (scripts/test-devices.sh runs them in a guest with
// vivid, uinput and evdev): finding vivid's nodes and the input devices by name, running
// commands and `kelvane --headless` in folders of the test's own.

#include "tests/outputs/SharedMemTestSupport.h"
#include "tests/support/TempFolder.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace devices {

const std::filesystem::path kAppDir = KELVANE_TEST_APP_DIR;

// What a command printed on its standard output, and its exit code.
struct CommandResult {
    std::string out;
    int code = -1;
};

inline CommandResult runCommand(const std::string& command) {
    CommandResult result;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        result.out += buffer.data();
    }
    const int status = pclose(pipe);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline bool haveTool(const std::string& name) {
    return runCommand("command -v " + name + " >/dev/null 2>&1").code == 0;
}

// vivid's video capture and video output nodes.
struct VividNodes {
    std::string capture;
    std::string output;
};

inline std::optional<VividNodes> findVivid() {
    VividNodes nodes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
        const std::string path = entry.path().string();
        if (!entry.path().filename().string().starts_with("video")) {
            continue;
        }
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        v4l2_capability caps{};
        if (::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0 &&
            std::string(reinterpret_cast<const char*>(caps.driver)) == "vivid") {
            const std::uint32_t device = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0
                                             ? caps.device_caps
                                             : caps.capabilities;
            if ((device & V4L2_CAP_VIDEO_CAPTURE) != 0 && nodes.capture.empty()) {
                nodes.capture = path;
            }
            if ((device & V4L2_CAP_VIDEO_OUTPUT) != 0 && nodes.output.empty()) {
                nodes.output = path;
            }
        }
        ::close(fd);
    }
    if (nodes.capture.empty()) {
        return std::nullopt;
    }
    return nodes;
}

// Skips the test unless vivid's capture node (and, when asked, its output node) and
// v4l2-ctl are here. Use as: VividNodes vivid; SKIP_WITHOUT_VIVID(vivid, needOutput).
#define SKIP_WITHOUT_VIVID(nodes, needOutput)                                                      \
    do {                                                                                           \
        const auto found = ::devices::findVivid();                                                 \
        if (!found || ((needOutput) && found->output.empty())) {                                   \
            GTEST_SKIP() << "no vivid " << ((needOutput) ? "capture and output nodes" : "camera")  \
                         << " here (the virtual camera module vivid is not loaded; "               \
                            "scripts/test-devices.sh runs these tests in a guest that has it)";    \
        }                                                                                          \
        if (!::devices::haveTool("v4l2-ctl")) {                                                    \
            GTEST_SKIP() << "v4l2-ctl (package v4l-utils) is not installed";                       \
        }                                                                                          \
        nodes = *found;                                                                            \
    } while (0)

// v4l2-ctl on a node; fails the test when the tool refuses.
inline std::string v4l2ctl(const std::string& node, const std::string& arguments) {
    const CommandResult r = runCommand("v4l2-ctl -d " + node + " " + arguments + " 2>&1");
    EXPECT_EQ(r.code, 0) << "v4l2-ctl -d " << node << " " << arguments << ": " << r.out;
    return r.out;
}

// A control's value as v4l2-ctl reads it back ("name: value").
inline long controlValue(const std::string& node, const std::string& name) {
    const std::string out = v4l2ctl(node, "-C " + name);
    const std::size_t colon = out.find(':');
    return colon == std::string::npos ? -99999 : std::stol(out.substr(colon + 1));
}

// The /dev/input/eventN node of the input device with this name, waiting for it to appear;
// empty when it did not.
inline std::string inputNodeNamed(const std::string& name, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    do {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/sys/class/input", ec)) {
            const std::string event = entry.path().filename().string();
            if (!event.starts_with("event")) {
                continue;
            }
            std::ifstream file(entry.path() / "device" / "name");
            std::string line;
            std::getline(file, line);
            if (line == name && std::filesystem::exists("/dev/input/" + event)) {
                return "/dev/input/" + event;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return {};
}

// `kelvane --headless` in folders of its own (settings, run-time folder, block names), run in
// the background; standard output and standard error go to files.
class KelvaneRun {
public:
    KelvaneRun() {
        std::filesystem::create_directories(temp / "app" / "Profiles");
        std::filesystem::create_directories(temp / "run");
    }
    ~KelvaneRun() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    KelvaneRun(const KelvaneRun&) = delete;
    KelvaneRun& operator=(const KelvaneRun&) = delete;

    std::filesystem::path settings() const { return temp / "app" / "Kelvane.ini"; }
    std::filesystem::path profile() const { return temp / "app" / "Profiles" / "Default.kvx"; }

    void start(const std::vector<std::string>& arguments) {
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string out = (temp / "stdout.txt").string();
            const std::string err = (temp / "stderr.txt").string();
            if (::freopen(out.c_str(), "w", stdout) == nullptr ||
                ::freopen(err.c_str(), "w", stderr) == nullptr) {
                ::_exit(126);
            }
            ::setenv("KELVANE_APP_DIR", (temp / "app").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", (temp / "run").c_str(), 1);
            ::setenv("KELVANE_SHM_NAME", names.block.c_str(), 1);
            ::setenv("KELVANE_MUTEX_NAME", names.mutex.c_str(), 1);
            if (::chdir(temp.path().c_str()) != 0) { // no demo.avi here: the camera is the source
                ::_exit(126);
            }
            const std::string program = (kAppDir / "kelvane").string();
            std::vector<char*> argv{const_cast<char*>(program.c_str()),
                                    const_cast<char*>("--headless")};
            for (const std::string& a : arguments) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Waits for the end (SIGTERM after the limit); the exit code, -1 when it was killed.
    int wait(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGTERM);
                ::waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string out() const { return readFile(temp / "stdout.txt"); }
    std::string err() const { return readFile(temp / "stderr.txt"); }

    TempFolder temp;
    shmtest::UniqueNames names;

private:
    pid_t pid_ = -1;
};

// The "fps" values of the JSON status lines, in order.
inline std::vector<int> jsonRates(const std::string& out) {
    std::vector<int> rates;
    const std::string key = "\"fps\": ";
    for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
        rates.push_back(std::stoi(out.substr(at + key.size())));
    }
    return rates;
}

} // namespace devices
