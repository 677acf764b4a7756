// The demo's frames through a real V4L2 driver: the test writes them into vivid's S-Video
// output, vivid loops them into its S-Video input, and `kelvane --headless` tracks that
// camera through v4l2src, with the virtual joystick, mouse and key outputs on. One run of the
// whole demo feeds every test here: the block's pose follows the demo's true pose (so the
// camera graph is proven end to end, not only the file graph), and real readers (evdev,
// SDL2) see the joystick, the mouse motion and the keys. Skips without vivid.
// What Kelvane reported (its JSON status lines, the capture format) goes into the test's
// output; with KELVANE_DEVICE_RESULTS set, every sample goes into demo-loop-samples.csv there.

#include "capture/VideoManager.h"
#include "client/NPClient.h"
#include "settings/Types.h"
#include "tests/devices/DeviceSupport.h"
#include "tests/support/Correlation.h"
#include "tests/support/Csv.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <map>
#include <optional>
#include <sstream>

namespace {

using namespace devices;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kJoystickName = "Kelvane Virtual Joystick 1";
// The block stores yaw and pitch negated (client/NPClient.h); the rest keeps its sign.
constexpr std::array<double, 6> kBlockSign{-1, -1, 1, 1, 1, 1};

// The profile of the run. A profile file without curve keys has flat curves (every output 0),
// so each axis gets the "Linear" preset's points. The clip solve makes yaw and pitch 5 times
// the head's angle, which puts 10 degrees at the curve's full input at 100 %; at 20 % the
// curves take up to 50 degrees, and the translations' sensitivities keep the demo's (up to
// 60 mm) well inside too, so that no axis sits at its limit. The joystick, mouse and key
// outputs are on; the keys go down at 1 % of the yaw curve's top.
std::string runProfile() {
    constexpr std::array<const char*, 6> axes{"Yaw", "Pitch", "Roll", "X", "Y", "Z"};
    constexpr std::array<int, 6> sensitivity{20, 20, 20, 50, 50, 20};
    std::string text;
    for (const char* axis : axes) {
        text += std::string("[") + axis + "Cfg]\nX0=0\nY0=102\nX1=80\nY1=76\nX2=202\nY2=38\n" +
                "X3=315\nY3=2\n";
    }
    text += "[Sensitivity]\n";
    for (std::size_t a = 0; a < axes.size(); ++a) {
        text += std::string(axes[a]) + "=" + std::to_string(sensitivity[a]) + "\n";
    }
    return text + "[Output]\nPPJoy=1\nPPJoyControllerNumber=1\nMouse=1\nKeys=1\n"
                  "MouseX=0\nMouseXEnabled=1\nMouseY=1\nMouseYEnabled=1\n"
                  "[OutputKeys]\nYawThreshold=1\nYawPos=A\nYawNeg=D\n"
                  "PitchThreshold=1\nPitchPos=W\nPitchNeg=S\n";
}

// One sample of the run, taken every 10 ms.
struct Sample {
    long long ms = 0;              // monotonic clock
    double demoSeconds = 0;        // the writer's position in the demo
    std::array<double, 6> pose{};  // the block's values, signs undone
    std::array<int, 6> joystick{}; // the joystick's axes as evdev reads them
};

// The demo written into vivid's output, looping (a seek to the start at its end).
class DemoWriter {
public:
    explicit DemoWriter(const std::string& outputNode) {
        if (!gst_is_initialized()) {
            gst_init(nullptr, nullptr);
        }
        // vivid's S-Video output takes interlaced NTSC frames with BT.601 colours; the frames
        // are the demo's as they are, only labelled so.
        const std::string description =
            "filesrc location=\"" + (kAppDir / "demo.avi").string() +
            "\" ! decodebin ! videoconvert ! video/x-raw,format=YUY2 ! capssetter "
            "caps=\"video/x-raw,interlace-mode=interleaved,pixel-aspect-ratio=11/10,"
            "framerate=30000/1001,colorimetry=bt601\" ! v4l2sink device=" +
            outputNode;
        GError* error = nullptr;
        pipeline_ = gst_parse_launch(description.c_str(), &error);
        if (error != nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        if (pipeline_ != nullptr) {
            gst_element_set_state(pipeline_, GST_STATE_PLAYING);
            playing_ = gst_element_get_state(pipeline_, nullptr, nullptr, 10 * GST_SECOND) ==
                       GST_STATE_CHANGE_SUCCESS;
        }
    }
    ~DemoWriter() {
        if (pipeline_ != nullptr) {
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(pipeline_);
        }
    }
    DemoWriter(const DemoWriter&) = delete;
    DemoWriter& operator=(const DemoWriter&) = delete;

    bool playing() const { return playing_; }

    // The position of the frame on the output, looping at the end; errors fail the test.
    double position() {
        GstBus* bus = gst_element_get_bus(pipeline_);
        while (GstMessage* m = gst_bus_pop_filtered(
                   bus, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))) {
            if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
                ADD_FAILURE() << "the demo writer failed";
            } else {
                gst_element_seek_simple(
                    pipeline_, GST_FORMAT_TIME,
                    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
            }
            gst_message_unref(m);
        }
        gst_object_unref(bus);
        gint64 position = 0;
        gst_element_query_position(pipeline_, GST_FORMAT_TIME, &position);
        return static_cast<double>(position) / GST_SECOND;
    }

private:
    GstElement* pipeline_ = nullptr;
    bool playing_ = false;
};

// An evdev device opened for reading, without blocking.
struct EventDevice {
    explicit EventDevice(const std::string& path)
        : fd(path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~EventDevice() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    EventDevice(const EventDevice&) = delete;
    EventDevice& operator=(const EventDevice&) = delete;
    // The events that came since the last call.
    std::vector<input_event> drain() const {
        std::vector<input_event> events;
        input_event e{};
        while (fd >= 0 && ::read(fd, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
            events.push_back(e);
        }
        return events;
    }
    int fd;
};

long long monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What the single run recorded.
struct Recording {
    std::string skip; // why the run could not be made
    std::string kelvaneErr;
    int kelvaneExit = -2;
    std::vector<Sample> samples;
    bool joystickFound = false;
    std::vector<int> joystickAxes; // ABS codes the device announces
    int mouseX = 0, mouseY = 0;    // events with motion in either direction
    int mouseXPositive = 0, mouseXNegative = 0;
    std::map<int, int> keyPresses; // key code -> presses
    int keysHeldWhileTracking = 0; // the most keys seen held at once
    int keysHeldAfterTrackingLost = -1;
    std::string sdlOut;
    int sdlExit = -2;
    std::string captureFormat; // what vivid's capture node was set to while Kelvane ran
};

Recording& recording() {
    static Recording r;
    return r;
}

class DemoLoop : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override {
        if (!recording().skip.empty()) {
            GTEST_SKIP() << recording().skip;
        }
    }
};

void DemoLoop::SetUpTestSuite() {
    Recording& rec = recording();
    const auto vivid = findVivid();
    if (!vivid || vivid->output.empty() || !haveTool("v4l2-ctl")) {
        rec.skip = "no vivid capture and output nodes, or no v4l2-ctl, here (the virtual camera "
                   "module vivid is not loaded; scripts/test-devices.sh runs these tests in a "
                   "guest that has it)";
        return;
    }
    std::string name;
    for (const CameraDevice& camera : listCameras()) {
        if (camera.path == vivid->capture) {
            name = camera.name;
        }
    }
    if (name.empty()) {
        rec.skip = "the device monitor does not list " + vivid->capture + " (is udevd running?)";
        return;
    }
    // S-Video output looped into the S-Video input, both NTSC (29.97 frames a second), without
    // vivid's text overlay (bright text would be spots); where nothing is looped the input
    // shows vivid's test pattern, here plain black (no spots).
    v4l2ctl(vivid->capture, "-i 2 -s ntsc -c loop_video=1,osd_text_mode=2,test_pattern=5,"
                            "percentage_of_dropped_buffers=0");
    v4l2ctl(vivid->output, "-o 0 -s ntsc");
    const std::vector<std::vector<double>> truth = readCsv(kAppDir / "demo.csv").rows;
    const double demoSeconds = truth.empty() ? 0 : truth.back()[1];

    KelvaneRun run;
    // The camera as the demo was made (320 x 240, YUYV as written: vivid loops the frames
    // unscaled, so each spot keeps its offset from the image centre) and the demo's LED model.
    writeFile(run.settings(), "[Camera]\nName=" + name +
                                  "\nWidth=320\nHeight=240\nFps=30\n"
                                  "Compressor={32595559-0000-0010-8000-00AA00389B71}\n"
                                  "[Defaults]\nTracking_Method=1\n");
    writeFile(run.profile(), runProfile());
    // The block is read here as a game reads it, under this run's names.
    ::setenv("KELVANE_SHM_NAME", run.names.block.c_str(), 1);
    ::setenv("KELVANE_MUTEX_NAME", run.names.mutex.c_str(), 1);
    const int seconds = static_cast<int>(demoSeconds) + 15;
    run.start({"--source", name, "--json", "--seconds", std::to_string(seconds)});

    const std::string joystickNode = inputNodeNamed(kJoystickName, 15s);
    rec.joystickFound = !joystickNode.empty();
    EventDevice joystick(joystickNode);
    // Relative mouse motion and the keys come from one device (the other one, "Kelvane Virtual
    // Pointer", is for the absolute mouse mode).
    EventDevice input(inputNodeNamed("Kelvane Virtual Input", 5s));
    // Kelvane runs (its outputs are up) on a black picture: the demo starts now, so the first
    // tracked frame, on which Kelvane centres, is the demo's first (the head at rest).
    DemoWriter writer(vivid->output);
    if (!writer.playing()) {
        ADD_FAILURE() << "the demo writer does not play into " << vivid->output;
        rec.skip = "no demo frames";
        return;
    }
    if (joystick.fd >= 0) {
        unsigned long bits[(ABS_MAX + 1) / (8 * sizeof(unsigned long)) + 1] = {};
        ::ioctl(joystick.fd, EVIOCGBIT(EV_ABS, sizeof bits), bits);
        for (int code = 0; code <= ABS_MAX; ++code) {
            if ((bits[code / (8 * sizeof(unsigned long))] >> (code % (8 * sizeof(unsigned long))) &
                 1) != 0) {
                rec.joystickAxes.push_back(code);
            }
        }
    }
    // The SDL2 reader, as a game reads the joystick.
    const std::string sdlOutFile = (run.temp / "sdl.txt").string();
#ifdef KELVANE_SDL_READER
    const pid_t sdl = ::fork();
    if (sdl == 0) {
        if (::freopen(sdlOutFile.c_str(), "w", stdout) == nullptr) {
            ::_exit(126);
        }
        ::execl(KELVANE_SDL_READER, KELVANE_SDL_READER, kJoystickName,
                std::to_string(static_cast<int>(demoSeconds) + 1).c_str(), nullptr);
        ::_exit(127);
    }
#endif

    const auto readInput = [&] {
        for (const input_event& e : input.drain()) {
            if (e.type == EV_REL && e.code == REL_X && e.value != 0) {
                ++rec.mouseX;
                (e.value > 0 ? rec.mouseXPositive : rec.mouseXNegative)++;
            }
            if (e.type == EV_REL && e.code == REL_Y && e.value != 0) {
                ++rec.mouseY;
            }
            if (e.type == EV_KEY && e.value == 1) {
                ++rec.keyPresses[e.code];
            }
        }
    };
    const auto keysHeld = [&] {
        unsigned char state[KEY_MAX / 8 + 1] = {};
        if (input.fd < 0 || ::ioctl(input.fd, EVIOCGKEY(sizeof state), state) < 0) {
            return -1;
        }
        int held = 0;
        for (unsigned char byte : state) {
            held += __builtin_popcount(byte);
        }
        return held;
    };

    // The whole demo once, and the first second of its next loop (the tracker's latency).
    const auto end =
        Clock::now() + std::chrono::milliseconds(static_cast<int>((demoSeconds + 1) * 1000));
    const auto formatAt = Clock::now() + 3s;
    while (Clock::now() < end && run.running()) {
        if (rec.captureFormat.empty() && Clock::now() > formatAt) {
            rec.captureFormat = v4l2ctl(vivid->capture, "--get-fmt-video");
        }
        Sample s;
        s.ms = monotonicMs();
        s.demoSeconds = writer.position();
        KV_Data data{};
        if (KV_ReadData(&data) == KV_OK) {
            const std::array<float, 6> block{data.yaw, data.pitch, data.roll,
                                             data.x,   data.y,     data.z};
            for (int a = 0; a < 6; ++a) {
                s.pose[a] = kBlockSign[a] * block[a];
            }
            for (int a = 0; a < 6 && a < static_cast<int>(rec.joystickAxes.size()); ++a) {
                input_absinfo info{};
                if (::ioctl(joystick.fd, EVIOCGABS(rec.joystickAxes[a]), &info) == 0) {
                    s.joystick[a] = info.value;
                }
            }
            rec.samples.push_back(s);
        }
        readInput();
        rec.keysHeldWhileTracking = std::max(rec.keysHeldWhileTracking, keysHeld());
        std::this_thread::sleep_for(10ms);
    }
    // Tracking lost (the input shows vivid's own test picture again): the key stage stops
    // and must let go of every key it held.
    v4l2ctl(vivid->capture, "-c loop_video=0");
    std::this_thread::sleep_for(1500ms);
    readInput();
    rec.keysHeldAfterTrackingLost = keysHeld();

#ifdef KELVANE_SDL_READER
    int status = 0;
    ::waitpid(sdl, &status, 0);
    rec.sdlExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    rec.sdlOut = readFile(sdlOutFile);
#endif
    rec.kelvaneExit = run.wait(std::chrono::seconds(seconds + 10));
    rec.kelvaneErr = run.err();
    std::printf("Capture format while Kelvane ran:\n%s\nKelvane's status lines:\n%s\n",
                rec.captureFormat.c_str(), run.out().c_str());
    if (const char* folder = std::getenv("KELVANE_DEVICE_RESULTS")) {
        std::ofstream csv(std::filesystem::path(folder) / "demo-loop-samples.csv");
        csv << "ms,demo_s,yaw,pitch,roll,x,y,z,joy0,joy1,joy2,joy3,joy4,joy5\n";
        for (const Sample& s : rec.samples) {
            csv << s.ms << ',' << s.demoSeconds;
            for (const double v : s.pose) {
                csv << ',' << v;
            }
            for (const int v : s.joystick) {
                csv << ',' << v;
            }
            csv << '\n';
        }
    }
}

// A reference value of axis `a` for a sample, `delay` steps before it; empty when the sample
// does not count for that axis at that delay.
using Reference = std::function<std::optional<double>(const Sample&, int a, int delay)>;

// The best correlation of a tracked series against a reference over small delays (the
// tracker's latency), per axis, and the delay that gave it.
struct Best {
    std::array<double, 6> correlation{};
    std::array<int, 6> delay{};
    std::array<std::size_t, 6> count{}; // the samples that counted at that delay
};
Best bestCorrelations(const std::vector<Sample>& samples,
                      const std::function<double(const Sample&, int)>& tracked,
                      const Reference& real, int maxDelay) {
    Best best;
    best.correlation.fill(-1);
    for (int delay = 0; delay <= maxDelay; ++delay) {
        for (int a = 0; a < 6; ++a) {
            std::vector<double> x, y;
            for (const Sample& s : samples) {
                if (const auto r = real(s, a, delay)) {
                    x.push_back(tracked(s, a));
                    y.push_back(*r);
                }
            }
            const double c = correlation(x, y);
            if (c > best.correlation[a]) {
                best.correlation[a] = c;
                best.delay[a] = delay;
                best.count[a] = x.size();
            }
        }
    }
    return best;
}

TEST_F(DemoLoop, TheCameraGraphTracksTheDemoAsItsTruthSays) {
    const Recording& rec = recording();
    EXPECT_EQ(rec.kelvaneExit, 0) << rec.kelvaneErr;
    ASSERT_GT(rec.samples.size(), 500u) << rec.kelvaneErr;
    SCOPED_TRACE(rec.kelvaneErr);
    const std::vector<std::vector<double>> truth = readCsv(kAppDir / "demo.csv").rows;
    ASSERT_GT(truth.size(), 2u);
    const double frameSeconds = truth[1][1] - truth[0][1];
    // The truth (frame, time, then the six axes) at the frame the writer showed `delay` frames
    // before the sample, counted only where it moves that axis alone, as in the engine's demo
    // test: the clip solve couples the axes a little (the clip turns about the head's pivot,
    // so X follows yaw), and after a move the smoothing creeps back to rest over seconds.
    const auto real = [&](const Sample& s, int a, int delay) -> std::optional<double> {
        const long n = static_cast<long>(truth.size());
        const long frame = std::lround(s.demoSeconds / frameSeconds) - delay;
        const std::vector<double>& row = truth[static_cast<std::size_t>(((frame % n) + n) % n)];
        for (int other = 0; other < 6; ++other) {
            if ((other == a) == (row[2 + other] == 0)) {
                return std::nullopt;
            }
        }
        return row[2 + a];
    };
    const Best best = bestCorrelations(
        rec.samples, [](const Sample& s, int a) { return s.pose[a]; }, real, 15);
    for (int a = 0; a < 6; ++a) {
        EXPECT_GT(best.correlation[a], 0.95)
            << kAxisNames[a] << " (best at a delay of " << best.delay[a] << " frames)";
        // About a second of the demo, with samples every 10 ms or so.
        EXPECT_GT(best.count[a], 50u) << kAxisNames[a] << ": too few samples where it moves alone";
    }
}

TEST_F(DemoLoop, EvdevSeesTheJoystickWithSixAxesFollowingThePose) {
    const Recording& rec = recording();
    ASSERT_TRUE(rec.joystickFound) << "no input device named " << kJoystickName;
    EXPECT_EQ(rec.joystickAxes, (std::vector<int>{ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ}));
    const Best best = bestCorrelations(
        rec.samples, [](const Sample& s, int a) { return s.joystick[a]; },
        [&](const Sample& s, int a, int delay) -> std::optional<double> {
            const std::size_t i = static_cast<std::size_t>(&s - rec.samples.data());
            return rec.samples[i >= static_cast<std::size_t>(delay) ? i - delay : 0].pose[a];
        },
        5);
    for (int a = 0; a < 6; ++a) {
        EXPECT_GT(best.correlation[a], 0.95) << kAxisNames[a];
    }
}

TEST_F(DemoLoop, SdlSeesTheJoystickWithSixAxesFollowingThePose) {
#ifndef KELVANE_SDL_READER
    GTEST_SKIP() << "built without SDL2 (package libsdl2-dev)";
#else
    const Recording& rec = recording();
    ASSERT_EQ(rec.sdlExit, 0) << rec.sdlOut;
    std::istringstream lines(rec.sdlOut);
    std::string header;
    std::getline(lines, header);
    EXPECT_EQ(header, std::string("joystick ") + kJoystickName + " axes 6");
    // Each SDL reading against the sample taken closest to it.
    std::array<std::vector<double>, 6> sdl, pose;
    long long ms = 0;
    std::size_t j = 0;
    while (lines >> ms) {
        std::array<double, 6> v{};
        for (double& x : v) {
            lines >> x;
        }
        while (j + 1 < rec.samples.size() && rec.samples[j + 1].ms <= ms) {
            ++j;
        }
        if (rec.samples.empty() || std::llabs(rec.samples[j].ms - ms) > 20) {
            continue;
        }
        for (int a = 0; a < 6; ++a) {
            sdl[a].push_back(v[a]);
            pose[a].push_back(rec.samples[j].pose[a]);
        }
    }
    ASSERT_GT(sdl[0].size(), 300u);
    for (int a = 0; a < 6; ++a) {
        EXPECT_GT(correlation(sdl[a], pose[a]), 0.9) << kAxisNames[a];
    }
#endif
}

TEST_F(DemoLoop, MouseMotionAndKeysReadBackAndEveryKeyIsReleasedWhenTrackingStops) {
    const Recording& rec = recording();
    // Yaw drives the horizontal motion both ways, pitch the vertical one.
    EXPECT_GT(rec.mouseXPositive, 5);
    EXPECT_GT(rec.mouseXNegative, 5);
    EXPECT_GT(rec.mouseY, 5);
    for (const int key : {KEY_A, KEY_D, KEY_W, KEY_S}) {
        EXPECT_GT(rec.keyPresses.count(key), 0u) << "key " << key;
    }
    EXPECT_GE(rec.keysHeldWhileTracking, 1);
    EXPECT_EQ(rec.keysHeldAfterTrackingLost, 0);
}

} // namespace
