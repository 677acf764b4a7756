/*
 * Checks how camera controls are sorted into pages, how pixel formats translate into capture
 * subtypes, and how real V4L2 nodes are opened and queried. The page and format tests work on
 * values in memory, taken from a fake webcam or written out in the test, so their expected results
 * are fixed. The device tests go through openV4l2CameraControls instead: one expects refusals
 * carrying a reason, the other walks the nodes found under /dev and skips itself when none proves
 * usable.
 */
#include "capture/CameraControls.h"

#include "capture/VideoManager.h"
#include "tests/support/FakeCameraControls.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using K = ControlKind;

TEST(ControlPages, OnePagePerClassInDeviceOrderNamedByItsHeader) {
    const std::vector<ControlPage> pages =
        controlPages(fakeWebcam().queryControls(ControlValues::Skip));
    // The size is asserted, not just expected, because the lines below index both pages and would
    // read past the end if one were absent.
    ASSERT_EQ(pages.size(), 2U);
    EXPECT_EQ(pages[0].name, "User Controls");
    EXPECT_EQ(pages[1].name, "Camera Controls");
    ASSERT_EQ(pages[0].controls.size(), 7U);
    EXPECT_EQ(pages[0].controls.front().id, fakeid::kBrightness);
    EXPECT_EQ(pages[1].controls.front().id, kExposureAutoId);
    for (const ControlPage& page : pages) {
        for (const CameraControl& control : page.controls) {
            // A class header gives its page the name but must not appear among the page's
            // controls.
            EXPECT_NE(control.kind, K::Class);
            EXPECT_EQ(control.controlClass(), page.controlClass);
        }
    }
}

// The page key comes from the control ID with its low 16 bits dropped: 0x00f00901 belongs to class
// 0x00f00000, which has no usual name and so is shown as "Controls 0x00F00000". Four entries go in
// and three pages come out, since the lone header has no control to show.
TEST(ControlPages, ClassesWithoutHeaderTakeTheirUsualNameAndEmptyClassesAreNoPage) {
    const std::vector<CameraControl> controls{
        fakeControl(fakeid::kBrightness, K::Integer, "Brightness", 0, 255, 128),
        fakeControl(0x009c0001, K::Class, "Flash Controls", 0, 0, 0), // header only
        fakeControl(kExposureAbsoluteId, K::Integer, "Exposure", 1, 5000, 100),
        fakeControl(0x00f00901, K::Integer, "Vendor Thing", 0, 1, 0),
    };
    const std::vector<ControlPage> pages = controlPages(controls);
    ASSERT_EQ(pages.size(), 3U);
    EXPECT_EQ(pages[0].name, "User Controls");
    EXPECT_EQ(pages[1].name, "Camera Controls");
    EXPECT_EQ(pages[2].name, "Controls 0x00F00000");
}

TEST(ControlPages, NthControlCountsOnlyControlsOfItsKind) {
    const std::vector<ControlPage> pages =
        controlPages(fakeWebcam().queryControls(ControlValues::Skip));
    struct Case {
        int page;
        ControlKind kind;
        int n;
        std::uint32_t id; // 0: none
    };
    // The index is zero-based and counts within one page. Page 0 has 7 controls: integers answer
    // for 0 to 3 and booleans for 0 and 1, which leaves the one menu. The first index past the end
    // and a negative index both give no control.
    const Case cases[] = {
        {0, K::Boolean, 0, fakeid::kAutoWhiteBalance},
        {0, K::Boolean, 1, fakeid::kHorizontalFlip},
        {0, K::Boolean, 2, 0},
        {0, K::Integer, 0, fakeid::kBrightness},
        {0, K::Integer, 1, fakeid::kContrast},
        {0, K::Integer, 3, fakeid::kSharpness}, // the menu between is not counted
        {0, K::Integer, 4, 0},
        {0, K::Integer, -1, 0},
        {1, K::Integer, 0, kExposureAbsoluteId},
        {1, K::Integer, 1, fakeid::kZoom},
        {1, K::Boolean, 1, fakeid::kFocusAuto},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " n " << c.n);
        const CameraControl* found = nthControl(pages[c.page], c.kind, c.n);
        if (c.id == 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            // Stops the test before the null pointer would be dereferenced on the next line.
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->id, c.id);
        }
    }
}

TEST(StreamFormats, PixelFormatsMapToTheSubtypesTheCaptureGraphAsksFor) {
    // Packs four characters with the first in the lowest byte, so "YUYV" becomes 0x56595559. The
    // array reference of size 5 admits only four-character literals plus their terminator, and the
    // unsigned char casts keep a negative char from spreading its sign bits into the higher bytes.
    constexpr auto code = [](const char(&text)[5]) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
    };
    struct Case {
        std::uint32_t fourcc;
        std::string subtype;
        bool supported;
    };
    // The two GUIDs written out carry the code itself in their first eight digits: "UYVY" is
    // 0x59565955. H264 shows that translation and support are separate answers: it still gets a
    // subtype, yet the capture side declines it.
    const Case cases[] = {
        {code("BGR3"), std::string(MediaSubtype::RGB24), true},
        {code("XR24"), std::string(MediaSubtype::RGB32), true},
        {code("MJPG"), std::string(MediaSubtype::MJPG), true},
        {code("YUYV"), std::string(MediaSubtype::YUY2), true},
        {code("YU12"), std::string(MediaSubtype::I420), true},
        {code("NV12"), std::string(MediaSubtype::NV12), true},
        {code("UYVY"), "{59565955-0000-0010-8000-00AA00389B71}", true},
        {code("H264"), "{34363248-0000-0010-8000-00AA00389B71}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fourccText(c.fourcc));
        EXPECT_EQ(subtypeForFourcc(c.fourcc), c.subtype);
        EXPECT_EQ(captureSupportsSubtype(c.subtype), c.supported);
    }
    EXPECT_EQ(fourccText(code("YUYV")), "YUYV");
    // Bytes that are not printable characters each become "?", here 0x01 and three zeros.
    EXPECT_EQ(fourccText(0x00000001), "????");
    // Bit 31 is a flag on top of the code, so it has to be taken off before the last character is
    // read: with it, the "5" (0x35) would be 0xB5.
    EXPECT_EQ(fourccText(code("AR15") | 1U << 31), "AR15-BE"); // big-endian twin
}

// The V4L2 device itself. There is no video device on the build machines: these tests run
// where a camera is plugged in.
TEST(V4l2CameraControls, NodesThatAreNotVideoDevicesAreRefusedWithTheReason) {
    TempFolder folder;
    writeFile(folder / "plain", "x");
    struct Case {
        std::string path;
        std::string words;
    };
    // Each path gets one step further than the one before: the first does not exist, the second
    // exists but is a regular file, and the third is a device node that is no video device.
    const Case cases[] = {
        {(folder / "missing").string(), "Cannot open"},
        {(folder / "plain").string(), "is not a device node"},
        {"/dev/null", "is not a video device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            openV4l2CameraControls(c.path);
            // Reached only when the open did not throw. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "opened";
        } catch (const CameraControlsError& error) {
            EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.path), std::string::npos) << error.what();
        }
    }
}

// With the error code passed in, a /dev that cannot be opened yields an empty list instead of an
// exception. The order of the nodes is whatever the directory gives.
std::vector<std::string> videoNodes() {
    std::vector<std::string> nodes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
        if (entry.path().filename().string().starts_with("video")) {
            nodes.push_back(entry.path().string());
        }
    }
    return nodes;
}

TEST(V4l2CameraControls, ARealCameraListsReadableControlsAndFormats) {
    const std::vector<std::string> nodes = videoNodes();
    if (nodes.empty()) {
        GTEST_SKIP() << "no /dev/video* device on this machine (no camera or no V4L2 in the "
                        "kernel)";
    }
    int cameras = 0;
    for (const std::string& node : nodes) {
        SCOPED_TRACE(node);
        std::unique_ptr<CameraControls> camera;
        try {
            camera = openV4l2CameraControls(node);
        } catch (const CameraControlsError&) {
            continue; // busy or not ours to open
        }
        const std::vector<StreamFormat> formats = camera->queryFormats();
        if (formats.empty()) {
            continue; // a metadata node of a camera
        }
        // Counted only once a node has opened and listed a format, so the skip at the end can tell
        // "nothing tested" from a pass.
        ++cameras;
        for (const StreamFormat& format : formats) {
            EXPECT_GT(format.width, 0);
            EXPECT_GT(format.height, 0);
        }
        const std::vector<CameraControl> controls = camera->queryControls(ControlValues::Read);
        for (const CameraControl& control : controls) {
            SCOPED_TRACE(control.name);
            EXPECT_FALSE(control.name.empty());
            EXPECT_LE(control.minimum, control.maximum);
            if (control.hasValue) {
                std::int32_t value = 0;
                // Only the success of the second read is checked, not its value, since a live
                // camera may change a control such as automatic exposure between the two reads.
                EXPECT_TRUE(camera->getValue(control.id, value).ok());
            }
            if (control.kind == K::Menu) {
                EXPECT_FALSE(control.menu.empty());
            }
        }
        // Writing a control's own value back changes nothing and must be accepted.
        for (const CameraControl& control : controls) {
            // Read-only and inactive controls are passed over because a driver may refuse writes
            // to them. The loop ends after the first control that qualifies, so at most one is
            // written per camera.
            if (control.kind == K::Integer && control.hasValue && !control.readOnly() &&
                !control.inactive()) {
                EXPECT_TRUE(camera->setValue(control.id, control.value).ok()) << control.name;
                break;
            }
        }
    }
    if (cameras == 0) {
        GTEST_SKIP() << "no /dev/video* node here is a capture device that can be opened";
    }
}

} // namespace
