/*
 * Tests the joystick packet and the device that sends it. The packet tests compare raw bytes, so
 * they pin the layout as well as the accessors. Most device tests hand VirtualJoystick::open a
 * FakeUinput, which notes requests and events in a Record that the test keeps and inspects, and
 * which can be told to fail. The last two tests use the real /dev/uinput and choose by
 * uinputWritable which of them runs and which is skipped.
 */
#include "platform/VirtualJoystick.h"

#include "tests/platform/FakeUinput.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <vector>

namespace {

using platform::JoystickPacket;
using platform::VirtualJoystick;
using uinputtest::Event;
using uinputtest::FakeUinput;
using uinputtest::Record;

TEST(JoystickPacketTest, BuildsTheThirtySixBytesExactly) {
    JoystickPacket packet;
    // 0x01020304 has four different bytes and so shows their order, -2 shows that the sign
    // survives, and 258 (0x0102) fills two bytes with different values.
    const std::int32_t values[6] = {1, 16384, 32767, 0x01020304, -2, 258};
    for (int a = 0; a < 6; ++a) {
        packet.setAnalog(a, values[a]);
    }
    // The sizes add up to 36: 4 for the mark, 1 for the analog count, 6 * 4 for the axes, 1 for
    // the digital count and 6 for the digital values.
    const std::array<std::uint8_t, 36> golden{
        0x43, 0x41, 0x54, 0x53, // "CATS", 0x53544143 little-endian
        0x06,                   // six analog values, from offset 5 (unaligned)
        0x01, 0x00, 0x00, 0x00, // 1
        0x00, 0x40, 0x00, 0x00, // 16384
        0xFF, 0x7F, 0x00, 0x00, // 32767
        0x04, 0x03, 0x02, 0x01, // 0x01020304
        0xFE, 0xFF, 0xFF, 0xFF, // -2
        0x02, 0x01, 0x00, 0x00, // 258
        0x06,                   // six digital values at offset 29
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    };
    EXPECT_EQ(packet.bytes(), golden);
    for (int a = 0; a < 6; ++a) {
        EXPECT_EQ(packet.analog(a), values[a]);
    }
}

TEST(JoystickPacketTest, ChangingAnAxisTouchesOnlyItsFourBytes) {
    JoystickPacket packet;
    // A copy, which must be taken before setAnalog, while after below only refers to the packet's
    // own bytes.
    const auto before = packet.bytes();
    // Four equal bytes, so the check does not depend on the byte order.
    packet.setAnalog(3, 0x7F7F7F7F);
    const auto& after = packet.bytes();
    for (std::size_t i = 0; i < after.size(); ++i) {
        // Axis 3 starts at 5 + 3 * 4 = 17 and ends before 21.
        const bool axis3 = i >= 17 && i < 21;
        EXPECT_EQ(after[i], axis3 ? 0x7F : before[i]) << "byte " << i;
    }
}

TEST(VirtualJoystickTest, DeclaresSixAxesInAxisOrderWithTheirRangeAndName) {
    // Declared before the joystick so that it is still there when the device is destroyed, which
    // the end of the test checks.
    Record record;
    auto joystick = VirtualJoystick::open(3, std::make_unique<FakeUinput>(record));
    ASSERT_NE(joystick, nullptr);
    EXPECT_TRUE(record.created);
    EXPECT_STREQ(record.setup.name, "Kelvane Virtual Joystick 3");
    EXPECT_EQ(record.setup.id.bustype, BUS_VIRTUAL);
    EXPECT_TRUE(record.has(UI_SET_EVBIT, EV_ABS));
    const std::vector<int> order{ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ};
    // An ASSERT, because the loop below indexes record.axes by the positions in order.
    ASSERT_EQ(record.axes.size(), order.size());
    for (std::size_t a = 0; a < order.size(); ++a) {
        EXPECT_EQ(record.axes[a].code, order[a]);
        EXPECT_EQ(record.axes[a].absinfo.minimum, 1);
        EXPECT_EQ(record.axes[a].absinfo.maximum, 32767);
        EXPECT_TRUE(record.has(UI_SET_ABSBIT, order[a]));
    }
    // The packet's six digital values, as buttons, so that games class it as a joystick.
    for (int b = 0; b < 6; ++b) {
        // The six codes run on from BTN_TRIGGER without a gap.
        EXPECT_TRUE(record.has(UI_SET_KEYBIT, BTN_TRIGGER + b));
    }
    // Different controllers are different devices to a game.
    Record other;
    auto second = VirtualJoystick::open(17, std::make_unique<FakeUinput>(other));
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(other.setup.name, "Kelvane Virtual Joystick 17");
    EXPECT_NE(other.setup.id.product, record.setup.id.product);

    joystick.reset();
    EXPECT_TRUE(record.destroyed);
}

TEST(VirtualJoystickTest, EachWriteIsTheSixAxesThenOneSynReportInOneCall) {
    Record record;
    auto joystick = VirtualJoystick::open(1, std::make_unique<FakeUinput>(record));
    ASSERT_NE(joystick, nullptr);
    JoystickPacket packet;
    const std::int32_t values[6] = {16384, 1, 32767, 100, 200, 300};
    for (int a = 0; a < 6; ++a) {
        packet.setAnalog(a, values[a]);
    }
    ASSERT_EQ(joystick->write(packet), 0);
    // The same packet again must send all axes again, not just those that changed.
    ASSERT_EQ(joystick->write(packet), 0);
    const std::vector<Event> one{{EV_ABS, ABS_X, 16384}, {EV_ABS, ABS_Y, 1},
                                 {EV_ABS, ABS_Z, 32767}, {EV_ABS, ABS_RX, 100},
                                 {EV_ABS, ABS_RY, 200},  {EV_ABS, ABS_RZ, 300},
                                 {EV_SYN, SYN_REPORT, 0}};
    std::vector<Event> two = one;
    two.insert(two.end(), one.begin(), one.end());
    // Two writes give 14 events. SYN_REPORT closes each group, so a reader takes the six values as
    // one update.
    EXPECT_EQ(record.events, two);
    // Each write hands over 7 events at once, six axes and the report. Separate calls would show
    // up here as more and smaller entries.
    EXPECT_EQ(record.writeSizes, (std::vector<std::size_t>{7, 7}));
}

TEST(VirtualJoystickTest, FailuresGiveNoDeviceAndSayWhy) {
    struct Case {
        int controller;
        int createError;
        const char* expected;
    };
    // Controllers 0 and 18 lie just outside the range, as 1 and 17 open in the tests above. Their
    // createError is 0, so the number alone causes the refusal. The third case has a valid number
    // and lets the creation fail.
    const Case cases[] = {
        {0, 0, "no virtual joystick controller 0"},
        {18, 0, "no virtual joystick controller 18"},
        {1, EACCES, "Permission denied"},
    };
    for (const Case& c : cases) {
        Record record;
        std::string error;
        auto joystick = VirtualJoystick::open(
            c.controller, std::make_unique<FakeUinput>(record, c.createError), &error);
        EXPECT_EQ(joystick, nullptr) << c.controller;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

TEST(VirtualJoystickTest, AWriteFailureReturnsTheSystemErrorCode) {
    Record record;
    // The creation error is 0, so the device opens normally and ENODEV shows up only at the write.
    auto joystick = VirtualJoystick::open(2, std::make_unique<FakeUinput>(record, 0, ENODEV));
    ASSERT_NE(joystick, nullptr);
    // The error code is the return value itself, positive as in errno, and 0 means success.
    EXPECT_EQ(joystick->write(JoystickPacket{}), ENODEV);
}

TEST(VirtualJoystickTest, RealDeviceAppearsUnderItsName) {
    if (!platform::uinputWritable()) {
        GTEST_SKIP() << "/dev/uinput is missing or not writable on this machine (module "
                        "uinput not loaded, or no udev rule giving this user access)";
    }
    std::string error;
    auto joystick = VirtualJoystick::open(9, &error);
    ASSERT_NE(joystick, nullptr) << error;
    JoystickPacket packet;
    for (int a = 0; a < 6; ++a) {
        packet.setAnalog(a, 16384);
    }
    EXPECT_EQ(joystick->write(packet), 0);
    bool found = false;
    // The joystick must stay open during this search, since the device goes away with it. Entries
    // without a name file leave the string empty and so never match.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/input")) {
        std::ifstream nameFile(entry.path() / "name");
        std::string name;
        std::getline(nameFile, name);
        found = found || name == "Kelvane Virtual Joystick 9";
    }
    EXPECT_TRUE(found);
}

// Counterpart of the test above: where that one runs this one is skipped, and the other way round.
TEST(VirtualJoystickTest, WithoutWritableUinputTheOpenFailsWithHelp) {
    if (platform::uinputWritable()) {
        GTEST_SKIP() << "/dev/uinput is writable here: the missing-device path is not reachable";
    }
    std::string error;
    EXPECT_EQ(VirtualJoystick::open(1, &error), nullptr);
    EXPECT_NE(error.find("/dev/uinput"), std::string::npos) << error;
    // The help has to name the udev rules file, which is what gives a user access to the device.
    EXPECT_NE(platform::uinputHelpText().find("70-kelvane-uinput.rules"), std::string::npos);
}

} // namespace
