// Kelvane on a real V4L2 driver, the virtual camera vivid on its webcam input: the device
// monitor lists it, frames flow at the driver's rate, the stream formats are the driver's,
// the exposure forcing lands on its controls, and its faults (dropped buffers, a disconnect)
// are met as a user needs. Skips without vivid (scripts/test-devices.sh has it).

#include "capture/CameraControls.h"
#include "capture/VideoManager.h"
#include "tests/devices/DeviceSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace {

using namespace devices;
using namespace std::chrono_literals;

// vivid's capture node on its webcam input, and the name the source list gives it.
struct Webcam {
    VividNodes nodes;
    std::string name;
};

std::optional<Webcam> webcam(const VividNodes& nodes) {
    v4l2ctl(nodes.capture, "-i 0 -c loop_video=0,percentage_of_dropped_buffers=0");
    for (const CameraDevice& camera : listCameras()) {
        if (camera.path == nodes.capture) {
            return Webcam{nodes, camera.name};
        }
    }
    return std::nullopt;
}

// Settings for the webcam input at 640 x 480, 25 frames per second, plus extra lines.
std::string cameraSettings(const std::string& name, const std::string& extra = {}) {
    return "[Camera]\nName=" + name + "\nWidth=640\nHeight=480\nFps=25\n" + extra;
}

#define REQUIRE_WEBCAM(cam)                                                                        \
    VividNodes nodes;                                                                              \
    SKIP_WITHOUT_VIVID(nodes, false);                                                              \
    const auto found##cam = webcam(nodes);                                                         \
    ASSERT_TRUE(found##cam) << "the device monitor does not list " << nodes.capture                \
                            << " (is udevd running?)";                                             \
    const Webcam& cam = *found##cam

TEST(VividCamera, IsListedAndTrackedAtTheDriversRate) {
    REQUIRE_WEBCAM(cam);
    const CommandResult list =
        runCommand("'" + (kAppDir / "kelvane").string() + "' --list-sources");
    ASSERT_EQ(list.code, 0);
    EXPECT_TRUE(list.out.starts_with("Demo Video\n")) << list.out;
    EXPECT_NE(list.out.find("\n" + cam.name + "\n"), std::string::npos) << list.out;

    KelvaneRun run;
    writeFile(run.settings(), cameraSettings(cam.name));
    run.start({"--source", cam.name, "--json", "--seconds", "5"});
    ASSERT_EQ(run.wait(60s), 0) << run.err();
    EXPECT_NE(run.out().find("\"source\": \"" + cam.name + "\""), std::string::npos) << run.out();
    const std::vector<int> rates = jsonRates(run.out());
    ASSERT_GE(rates.size(), 4u) << run.out();
    // The first second may be short of frames; after it the driver's 25 frames a second, never
    // more. The guest is emulated: a busy host slows the driver's own timer a little, so the
    // typical second (the median) is held to the rate, within what emulation costs.
    std::vector<int> steady(rates.begin() + 1, rates.end());
    for (const int rate : steady) {
        EXPECT_LE(rate, 26) << run.out();
    }
    std::nth_element(steady.begin(), steady.begin() + steady.size() / 2, steady.end());
    EXPECT_GE(steady[steady.size() / 2], 18) << run.out();
}

// The stream dialog lists the formats of the camera the device monitor found, read through
// the product's V4L2 layer: they must be vivid's own, as v4l2-ctl reads them.
TEST(VividCamera, TheStreamFormatsAreTheDrivers) {
    REQUIRE_WEBCAM(cam);
    std::set<std::string> listed;
    for (const StreamFormat& f : openV4l2CameraControls(cam.nodes.capture)->queryFormats()) {
        listed.insert(fourccText(f.fourcc) + " " + std::to_string(f.width) + "x" +
                      std::to_string(f.height) + " " + std::to_string(f.rates.size()));
    }
    // v4l2-ctl: "[0]: 'YUYV' (...)" or "'AR15-BE'", "Size: Discrete 640x480", "Interval: ...".
    std::set<std::string> driver;
    std::istringstream lines(v4l2ctl(cam.nodes.capture, "--list-formats-ext"));
    std::string line, fourcc, size;
    int rates = 0;
    const auto flush = [&] {
        if (!size.empty()) {
            driver.insert(fourcc + " " + size + " " + std::to_string(rates));
        }
        size.clear();
        rates = 0;
    };
    while (std::getline(lines, line)) {
        if (const auto q = line.find("]: '"); q != std::string::npos) {
            flush();
            fourcc = line.substr(q + 4, line.find('\'', q + 4) - (q + 4));
        } else if (const auto s = line.find("Size: Discrete "); s != std::string::npos) {
            flush();
            size = line.substr(s + 15);
        } else if (line.find("Interval: Discrete") != std::string::npos) {
            ++rates;
        }
    }
    flush();
    EXPECT_GT(driver.size(), 10u);
    std::vector<std::string> onlyListed, onlyDriver;
    std::set_difference(listed.begin(), listed.end(), driver.begin(), driver.end(),
                        std::back_inserter(onlyListed));
    std::set_difference(driver.begin(), driver.end(), listed.begin(), listed.end(),
                        std::back_inserter(onlyDriver));
    EXPECT_EQ(onlyListed, std::vector<std::string>{});
    EXPECT_EQ(onlyDriver, std::vector<std::string>{});
    EXPECT_TRUE(listed.begin() != listed.end());
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                            [](const std::string& f) { return f.starts_with("MJPG"); }),
              0);
}

// "Checkbox #" and "TrackBar #" of the exposure forcing name controls by their page (control
// class) and their position among the page's controls of that kind; the values must land on
// the driver's controls of those positions. vivid has no exposure control: the camera-control
// interface reports it as skipped and capture goes on.
TEST(VividCamera, ExposureForcingLandsOnItsControlsAndAMissingOneIsSkipped) {
    REQUIRE_WEBCAM(cam);
    v4l2ctl(cam.nodes.capture, "-c horizontal_flip=0,brightness=128,contrast=128");
    const std::vector<ControlPage> pages =
        controlPages(openV4l2CameraControls(cam.nodes.capture)->queryControls(ControlValues::Read));
    ASSERT_FALSE(pages.empty());
    // Positions on the first page (user controls) of the controls the test reads back.
    const auto position = [&](ControlKind kind, const std::string& name) {
        for (int n = 0;; ++n) {
            const CameraControl* c = nthControl(pages[0], kind, n);
            if (c == nullptr) {
                ADD_FAILURE() << "no control " << name;
                return -1;
            }
            if (c->name == name) {
                return n;
            }
        }
    };
    const int flip = position(ControlKind::Boolean, "Horizontal Flip");
    const int brightness = position(ControlKind::Integer, "Brightness");
    const int contrast = position(ControlKind::Integer, "Contrast");
    {
        KelvaneRun run;
        std::ostringstream ini;
        ini << "[ForceCamProp]\nPropertyPage=1\n"
            << "0PanelState=1\n0Page=0\n0Control=" << flip << "\n0Force=1\n"
            << "1PanelState=1\n1Page=0\n1Control=" << brightness << "\n1Force=25\n"
            << "2PanelState=1\n2Page=0\n2Control=" << contrast << "\n2Force=50\n";
        writeFile(run.settings(), cameraSettings(cam.name, ini.str()));
        run.start({"--source", cam.name, "--seconds", "2"});
        ASSERT_EQ(run.wait(60s), 0) << run.err();
        EXPECT_EQ(run.err().find("exposure forcing skipped"), std::string::npos) << run.err();
    }
    EXPECT_EQ(controlValue(cam.nodes.capture, "horizontal_flip"), 1);
    EXPECT_EQ(controlValue(cam.nodes.capture, "brightness"), 64); // 255 x 25 % = 63.75
    EXPECT_EQ(controlValue(cam.nodes.capture, "contrast"), 128);  // 127.5, halves to even

    KelvaneRun run;
    writeFile(
        run.settings(),
        cameraSettings(cam.name, "[ForceCamProp]\nCameraControl=1\nCameraControlExposure=-7\n"));
    run.start({"--source", cam.name, "--json", "--seconds", "3"});
    ASSERT_EQ(run.wait(60s), 0) << run.err();
    EXPECT_NE(run.err().find("exposure forcing skipped: The camera has no exposure time control."),
              std::string::npos)
        << run.err();
    const std::vector<int> rates = jsonRates(run.out());
    ASSERT_FALSE(rates.empty());
    EXPECT_GT(rates.back(), 10) << run.out(); // capture goes on
}

// Half of the driver's buffers dropped: the rate shown falls and the status goes on every
// second (no freeze); once the driver delivers all again the rate comes back.
TEST(VividFaults, DroppedBuffersLowerTheRateWithoutAFreeze) {
    REQUIRE_WEBCAM(cam);
    KelvaneRun run;
    writeFile(run.settings(), cameraSettings(cam.name));
    run.start({"--source", cam.name, "--json", "--seconds", "11"});
    std::this_thread::sleep_for(3500ms);
    v4l2ctl(cam.nodes.capture, "-c percentage_of_dropped_buffers=50");
    std::this_thread::sleep_for(4000ms);
    v4l2ctl(cam.nodes.capture, "-c percentage_of_dropped_buffers=0");
    ASSERT_EQ(run.wait(60s), 0) << run.err();
    const std::vector<int> rates = jsonRates(run.out());
    ASSERT_GE(rates.size(), 10u) << run.out(); // one line a second throughout
    const int before = std::max(rates[1], rates[2]);
    const int during = *std::min_element(rates.begin() + 4, rates.begin() + 7);
    EXPECT_GE(before, 12) << run.out(); // emulated: see IsListedAndTrackedAtTheDriversRate
    EXPECT_LE(during, before * 3 / 4) << run.out();
    EXPECT_GT(during, 0) << run.out();
    EXPECT_GE(rates.back(), before * 3 / 4) << run.out();
}

// The driver's disconnect (a camera pulled out) while tracking: the camera's failure
// message, exit code 1, and every setting written as it was. Leaves vivid's nodes unusable
// until the module is loaded again: the guest runs this test last.
TEST(VividDisconnect, WhileTrackingGivesTheCamerasMessageAndLosesNothing) {
    REQUIRE_WEBCAM(cam);
    KelvaneRun run;
    writeFile(run.settings(), cameraSettings(cam.name, "[Defaults]\nThreshold=123\n"));
    writeFile(run.profile(), "[Output]\nMouseWheelScale=77\n");
    run.start({"--source", cam.name, "--json", "--seconds", "30"});
    std::this_thread::sleep_for(3000ms);
    ASSERT_TRUE(run.running()) << run.err();
    v4l2ctl(cam.nodes.capture, "-c disconnect=1");
    EXPECT_EQ(run.wait(20s), 1) << run.err();
    EXPECT_NE(run.err().find("Capture from the camera " + cam.name + " (" + cam.nodes.capture +
                             ") failed."),
              std::string::npos)
        << run.err();
    const std::string settings = readFile(run.settings());
    for (const std::string& kept : {"Name=" + cam.name, std::string("Threshold=123"),
                                    std::string("Width=640"), std::string("Height=480")}) {
        EXPECT_NE(settings.find(kept), std::string::npos) << kept << " in\n" << settings;
    }
    EXPECT_NE(readFile(run.profile()).find("MouseWheelScale=77"), std::string::npos);
}

} // namespace
