/*
 * Checks how mouse and key records turn into Linux input events, mostly through two fake uinput
 * channels: one for keys, relative motion and the wheel, one for absolute positions. A test sends
 * records to the injector and compares the complete event list of each channel, so a surplus event
 * fails as surely as a missing one. The last tests cover failed creation, the back end that drops
 * records, and real devices where the machine offers them.
 */
#include "platform/InputInjector.h"

#include "tests/platform/FakeUinput.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <vector>

namespace {

using platform::InputInjector;
using platform::KeyInput;
using platform::MouseInput;
using uinputtest::Event;
using uinputtest::FakeUinput;
using uinputtest::Record;

// Motion and wheel are flagged together, so a record with zero in one of these fields must produce
// no event for it.
constexpr std::uint32_t kMoveWheel = platform::kMouseMove | platform::kMouseWheel;
constexpr std::uint32_t kPress = platform::kKeyScanCode;
constexpr std::uint32_t kRelease = platform::kKeyScanCode | platform::kKeyUp;

TEST(EvdevKeyCodeTest, ExtendedKeysAreThemselvesNotTheirKeypadTwins) {
    struct Case {
        std::uint16_t scan;
        bool extended;
        int code;
    };
    // The extended flag alone separates twins: scan 0x48 is the up arrow with it and keypad 8
    // without. The last three rows have no key and must give 0, including 0x1E00, whose low byte
    // is zero and whose high byte must not be taken for the A key.
    const Case cases[] = {
        {0x1E, false, KEY_A},
        {0x01, false, KEY_ESC},
        {0x58, false, KEY_F12},
        {0x48, true, KEY_UP},
        {0x48, false, KEY_KP8},
        {0x4B, true, KEY_LEFT},
        {0x4B, false, KEY_KP4},
        {0x50, true, KEY_DOWN},
        {0x4D, true, KEY_RIGHT},
        {0x52, true, KEY_INSERT},
        {0x53, true, KEY_DELETE},
        {0x47, true, KEY_HOME},
        {0x1D, true, KEY_RIGHTCTRL},
        {0x1D, false, KEY_LEFTCTRL},
        {0x2A, false, KEY_LEFTSHIFT},
        {0, false, 0},
        {0x80, false, 0},
        {0x1E00, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::evdevKeyCode(c.scan, c.extended), c.code)
            << std::hex << c.scan << (c.extended ? " extended" : "");
    }
}

class UinputInjectorTest : public ::testing::Test {
protected:
    // The channels go to the injector in a fixed order, relative first. They hold references to
    // the two records, so the records are declared before the injector: members are built in that
    // order and destroyed in reverse, and the channels' destructors still write to the records.
    UinputInjectorTest()
        : injector(InputInjector::createUinput(std::make_unique<FakeUinput>(relative),
                                               std::make_unique<FakeUinput>(absolute))) {}

    Record relative;
    Record absolute;
    std::unique_ptr<InputInjector> injector;
};

TEST_F(UinputInjectorTest, DeclaresAKeyboardMouseAndAnAbsolutePointer) {
    ASSERT_NE(injector, nullptr);
    EXPECT_EQ(injector->backend(), InputInjector::Backend::Uinput);
    EXPECT_NE(injector->description().find("uinput"), std::string::npos);
    EXPECT_STREQ(relative.setup.name, "Kelvane Virtual Input");
    EXPECT_STREQ(absolute.setup.name, "Kelvane Virtual Pointer");
    for (const int key : {KEY_ESC, KEY_A, KEY_UP, KEY_KP8, KEY_F12, BTN_LEFT}) {
        EXPECT_TRUE(relative.has(UI_SET_KEYBIT, key)) << key;
    }
    for (const int axis : {REL_X, REL_Y, REL_WHEEL, REL_WHEEL_HI_RES}) {
        EXPECT_TRUE(relative.has(UI_SET_RELBIT, axis)) << axis;
    }
    // Exactly two axes, X and Y, share the range 0 to 65535 in which absolute records are given,
    // whatever the screen size.
    ASSERT_EQ(absolute.axes.size(), 2u);
    for (const auto& axis : absolute.axes) {
        EXPECT_EQ(axis.absinfo.minimum, 0);
        EXPECT_EQ(axis.absinfo.maximum, 65535);
    }
    EXPECT_TRUE(absolute.has(UI_SET_KEYBIT, BTN_LEFT));
}

TEST_F(UinputInjectorTest, MouseRecordsBecomeMotionPositionAndWheelEvents) {
    ASSERT_NE(injector, nullptr);
    injector->sendMouse({12, -7, 0, kMoveWheel});
    injector->sendMouse({0, 0, 0, kMoveWheel}); // nothing to tell the system
    // Out-of-range positions are held at the limits: here -5 becomes 0, and in the next record
    // 70000 becomes 65535.
    injector->sendMouse({40000, -5, 0, kMoveWheel | platform::kMouseAbsolute});
    injector->sendMouse({70000, 65535, 0, kMoveWheel | platform::kMouseAbsolute});
    injector->sendMouse({0, 0, 60, kMoveWheel});   // half a notch: high resolution only
    injector->sendMouse({0, 0, 60, kMoveWheel});   // the second half completes the notch
    injector->sendMouse({0, 0, -250, kMoveWheel}); // two notches back, 10 units kept
    // The -10 left from -250 joins this -110 to make -120, one whole notch back, although the
    // record alone is short of one.
    injector->sendMouse({0, 0, -110, kMoveWheel});
    // Each record that produces events closes with its own SYN_REPORT. The all-zero record and the
    // two absolute ones add nothing here, not even a report.
    const std::vector<Event> relativeExpected{
        {EV_REL, REL_X, 12},
        {EV_REL, REL_Y, -7},
        {EV_SYN, SYN_REPORT, 0},
        {EV_REL, REL_WHEEL_HI_RES, 60},
        {EV_SYN, SYN_REPORT, 0},
        {EV_REL, REL_WHEEL_HI_RES, 60},
        {EV_REL, REL_WHEEL, 1},
        {EV_SYN, SYN_REPORT, 0},
        {EV_REL, REL_WHEEL_HI_RES, -250},
        {EV_REL, REL_WHEEL, -2},
        {EV_SYN, SYN_REPORT, 0},
        {EV_REL, REL_WHEEL_HI_RES, -110},
        {EV_REL, REL_WHEEL, -1},
        {EV_SYN, SYN_REPORT, 0},
    };
    EXPECT_EQ(relative.events, relativeExpected);
    const std::vector<Event> absoluteExpected{
        {EV_ABS, ABS_X, 40000}, {EV_ABS, ABS_Y, 0},     {EV_SYN, SYN_REPORT, 0},
        {EV_ABS, ABS_X, 65535}, {EV_ABS, ABS_Y, 65535}, {EV_SYN, SYN_REPORT, 0},
    };
    EXPECT_EQ(absolute.events, absoluteExpected);
}

TEST_F(UinputInjectorTest, KeyRecordsPressAndReleaseTheKeyOfTheirScanCode) {
    ASSERT_NE(injector, nullptr);
    injector->sendKey({0x48, kPress | platform::kKeyExtended});
    injector->sendKey({0x48, kRelease | platform::kKeyExtended});
    injector->sendKey({0x48, kPress});
    injector->sendKey({0x48, kRelease});
    // Scan code 0 maps to no key, so the expected list ends with the release before it.
    injector->sendKey({0, kPress});
    const std::vector<Event> expected{
        {EV_KEY, KEY_UP, 1},     {EV_SYN, SYN_REPORT, 0}, {EV_KEY, KEY_UP, 0},
        {EV_SYN, SYN_REPORT, 0}, {EV_KEY, KEY_KP8, 1},    {EV_SYN, SYN_REPORT, 0},
        {EV_KEY, KEY_KP8, 0},    {EV_SYN, SYN_REPORT, 0},
    };
    EXPECT_EQ(relative.events, expected);
}

// Only the first channel refuses creation; the second would succeed, yet the caller must get no
// injector at all rather than half of one. The system's text for the error code has to reach the
// error string.
TEST(UinputInjectorSetUpTest, AFailedDeviceCreationGivesNoInjector) {
    Record relative;
    Record absolute;
    std::string error;
    auto injector = InputInjector::createUinput(std::make_unique<FakeUinput>(relative, EACCES),
                                                std::make_unique<FakeUinput>(absolute), &error);
    EXPECT_EQ(injector, nullptr);
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
}

TEST(InputInjectorTest, WithoutABackEndRecordsAreDroppedAndTheTextSaysWhy) {
    auto injector = InputInjector::createNone("no display.");
    EXPECT_EQ(injector->backend(), InputInjector::Backend::Unavailable);
    EXPECT_EQ(injector->description(), "Mouse and key output unavailable: no display.");
    // These two sends have no result to check; they show that a caller needs no test for a missing
    // back end before sending.
    injector->sendMouse({1, 1, 120, kMoveWheel});
    injector->sendKey({0x1E, kPress});
}

// Which back end is chosen depends on the machine, so the test accepts any of them and asks for a
// mention of the device path only when none could be used.
TEST(InputInjectorTest, TheChosenBackEndStatesItself) {
    auto injector = InputInjector::create();
    ASSERT_NE(injector, nullptr);
    EXPECT_FALSE(injector->description().empty());
    if (injector->backend() == InputInjector::Backend::Unavailable) {
        EXPECT_NE(injector->description().find("/dev/uinput"), std::string::npos);
    }
}

TEST(InputInjectorTest, RealUinputDevicesTakeRecords) {
    if (!platform::uinputWritable()) {
        GTEST_SKIP() << "/dev/uinput is missing or not writable on this machine (module "
                        "uinput not loaded, or no udev rule giving this user access)";
    }
    std::string error;
    auto injector = InputInjector::createUinput(&error);
    ASSERT_NE(injector, nullptr) << error;
    injector->sendMouse({0, 0, 0, kMoveWheel});
    // 0x2A is left Shift, which types nothing by itself; the release that follows keeps it from
    // staying held on the real system.
    injector->sendKey({0x2A, kPress});
    injector->sendKey({0x2A, kRelease});
}

} // namespace
