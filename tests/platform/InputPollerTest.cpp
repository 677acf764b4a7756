/*
 * Checks how raw X11 and evdev input is turned into one InputState, and which back end is picked
 * for a session. The first tests feed hand-made bitmaps and button masks straight to the
 * translation functions, so they need no display or device. The choice test passes in fake pollers
 * through factories, and the evdev test scans a folder of ordinary files. The last fixture presses
 * keys through XTest on its own X connection and reads them back through the X11 poller; without a
 * server or the extension its tests are skipped.
 */
#include "platform/InputPoller.h"

#include "platform/Keys.h"
#include "tests/support/TempFolder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <string>
#include <vector>

// Last: Xlib's macros (None, Bool, ...) clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

namespace keys = platform::keys;
using platform::InputState;

// Looks at the kKeyDown bit alone, so other bits in the byte make no difference. Mouse button
// bytes are tested with it too.
bool isDown(std::uint8_t byte) {
    return (byte & keys::kKeyDown) != 0;
}

// Scans the indexes upwards, so expected lists must be written in ascending order of state byte,
// not in the order the keys were pressed.
std::vector<int> keysDown(const InputState& state) {
    std::vector<int> down;
    for (int i = 0; i < 256; ++i) {
        if (isDown(state.keys[static_cast<std::size_t>(i)])) {
            down.push_back(i);
        }
    }
    return down;
}

// Bit n sits in byte n / 8, counted from the lowest bit. F5 has Linux code 63, so its X keycode is
// 71, which sets bit 7 of byte 8.
void setBit(std::span<std::uint8_t> bits, int n) {
    bits[static_cast<std::size_t>(n) / 8] |= static_cast<std::uint8_t>(1u << (n % 8));
}

TEST(InputPoller, X11KeymapLandsAtTheScanCodes) {
    // What XQueryKeymap gave with Right Ctrl, F5, Up and keypad 8 held: keycode = code + 8.
    std::array<std::uint8_t, 32> keymap{};
    for (int code : {KEY_RIGHTCTRL, KEY_F5, KEY_UP, KEY_KP8}) {
        setBit(keymap, code + 8);
    }
    setBit(keymap, 3); // below the first keycode: no key
    InputState state;
    platform::addX11Keymap(keymap, state);
    // Right Ctrl and Up land at their scan codes 0x1D and 0x48 with 0x80 added. That keeps Up
    // (0xC8) apart from keypad 8 (0x48).
    EXPECT_EQ(keysDown(state), (std::vector<int>{0x3F, 0x48, 0x9D, 0xC8}));
}

TEST(InputPoller, X11ButtonsInMouseOrder) {
    InputState state;
    // X counts left, middle, right, while the state keeps the middle button at index 2.
    // Button4Mask is a turn of the wheel and must set nothing.
    platform::addX11Buttons(Button2Mask | Button4Mask, state);
    EXPECT_EQ(state.mouseButtons, (std::array<std::uint8_t, 8>{0, 0, 0x80, 0, 0, 0, 0, 0}));
    // The state is added to, not replaced: index 2 is still 0x80 from the first call while buttons
    // 1 and 3 fill indexes 0 and 1.
    platform::addX11Buttons(Button1Mask | Button3Mask, state);
    EXPECT_EQ(state.mouseButtons, (std::array<std::uint8_t, 8>{0x80, 0x80, 0x80, 0, 0, 0, 0, 0}));
}

TEST(InputPoller, EvdevStateBufferGivesKeysAndButtons) {
    // An EVIOCGKEY buffer (KEY_MAX / 8 + 1 bytes) of a keyboard with a mouse: left Shift, F5,
    // keypad /, the middle and the side button, and a key the hotkeys do not know.
    std::vector<std::uint8_t> bits(KEY_MAX / 8 + 1);
    for (int code : {KEY_LEFTSHIFT, KEY_F5, KEY_KPSLASH, BTN_MIDDLE, BTN_SIDE, KEY_POWER}) {
        setBit(bits, code);
    }
    InputState state;
    platform::addEvdevKeys(bits, state);
    EXPECT_EQ(keysDown(state), (std::vector<int>{keys::kStateLeftShift, 0x3F, 0xB5}));
    // The side button takes index 3. KEY_POWER shows up in neither result, as a code without a
    // place in the state is dropped.
    EXPECT_EQ(state.mouseButtons, (std::array<std::uint8_t, 8>{0, 0, 0x80, 0x80, 0, 0, 0, 0}));

    // A short buffer reads what it holds.
    std::vector<std::uint8_t> shortBits(4);
    // Four bytes cover codes 0 to 31 and Esc is code 1. The codes beyond must count as not held,
    // without a read past the end.
    setBit(shortBits, KEY_ESC);
    InputState fromShort;
    platform::addEvdevKeys(shortBits, fromShort);
    EXPECT_EQ(keysDown(fromShort), (std::vector<int>{0x01}));
}

// Carries nothing but a name, by which the choice test can tell whose factory supplied the chosen
// poller.
class NamedPoller final : public platform::InputPoller {
public:
    explicit NamedPoller(std::string_view name) : name_(name) {}
    bool poll(InputState&) override { return true; }
    std::string_view name() const override { return name_; }

private:
    // Does not own its text. The test passes string literals, which outlive every poller.
    std::string_view name_;
};

// One row of the choice table: x11 and evdev say whether that back end can start, the rest is the
// expected outcome.
struct ChoiceCase {
    platform::Session session;
    bool x11;
    bool evdev;
    const char* chosen; // "" for none
    bool failed;
    bool notice;
};

TEST(InputPoller, ChoiceOfBackEnd) {
    using platform::Session;
    // An X11 session prefers X11 and falls back to evdev; Wayland prefers evdev and falls back to
    // X11. The notice goes with evdev failing on Wayland, so it is expected even where X11 steps
    // in, and together with the error where neither starts.
    const ChoiceCase cases[] = {
        {Session::X11, true, true, "X11", false, false},
        {Session::X11, false, true, "evdev", false, false},
        {Session::X11, false, false, "", true, false},
        {Session::Wayland, true, true, "evdev", false, false},
        {Session::Wayland, true, false, "X11", false, true},
        {Session::Wayland, false, false, "", true, true},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.session == Session::X11 ? "X11" : "Wayland")
                                        << " x11=" << c.x11 << " evdev=" << c.evdev);
        // The inner lambda copies both values, because it is called after this one has returned. A
        // null pointer plays a back end that could not start.
        auto factory = [](bool available, std::string_view name) {
            return [available, name]() -> std::unique_ptr<platform::InputPoller> {
                return available ? std::make_unique<NamedPoller>(name) : nullptr;
            };
        };
        const platform::InputPollerChoice choice = platform::chooseInputPoller(
            c.session, factory(c.x11, "X11"), factory(c.evdev, "evdev"));
        // Since name() is a string_view, this compares the text and not the pointers.
        EXPECT_EQ(choice.poller ? choice.poller->name() : "", c.chosen);
        EXPECT_EQ(choice.error, c.failed ? "Failed to init DX keyboard" : "");
        EXPECT_EQ(!choice.notice.empty(), c.notice);
        if (c.notice) {
            EXPECT_NE(choice.notice.find("group \"input\""), std::string::npos);
            EXPECT_NE(choice.notice.find("udev rule"), std::string::npos);
        }
    }
}

TEST(InputPoller, EvdevWithoutReadableDevicesIsNone) {
    TempFolder folder;
    // The unnamed stream is destroyed at the end of the statement, so the text is written out
    // before the folder is scanned.
    std::ofstream(folder / "event0") << "not a device";
    std::ofstream(folder / "mouse0") << "not an event device";
    EXPECT_EQ(platform::createEvdevPoller(folder.path()), nullptr);
    EXPECT_EQ(platform::createEvdevPoller(folder / "missing"), nullptr);
}

// On the X server of the test (tests/support/with-xvfb.sh): keys and buttons pressed with
// XTest are seen by the X11 poller at their scan codes.
class X11PollerTest : public testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) {
            GTEST_SKIP() << "no X server (run under tests/support/with-xvfb.sh)";
        }
        int event = 0;
        int error = 0;
        int major = 0;
        int minor = 0;
        if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
            GTEST_SKIP() << "the X server has no XTest extension";
        }
        poller_ = platform::createX11Poller();
        ASSERT_NE(poller_, nullptr);
    }
    void TearDown() override {
        // TearDown also runs after SetUp has skipped the test, and then there may be no display to
        // close.
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }

    void key(int linuxCode, bool down) {
        XTestFakeKeyEvent(display_, static_cast<unsigned>(linuxCode + 8), down ? True : False,
                          CurrentTime);
        // Xlib buffers requests. XSync sends them and waits until the server has handled them, so
        // the next poll sees the change.
        XSync(display_, False);
    }
    void button(unsigned int number, bool down) {
        XTestFakeButtonEvent(display_, number, down ? True : False, CurrentTime);
        XSync(display_, False);
    }
    // Fills a new InputState each time, so nothing is carried over from an earlier poll.
    InputState poll() {
        InputState state;
        EXPECT_TRUE(poller_->poll(state));
        return state;
    }

    Display* display_ = nullptr;
    std::unique_ptr<platform::InputPoller> poller_;
};

TEST_F(X11PollerTest, SeesXTestKeysAtTheirScanCodes) {
    EXPECT_EQ(keysDown(poll()), std::vector<int>{});
    key(KEY_RIGHTCTRL, true);
    key(KEY_F5, true);
    key(KEY_UP, true);
    EXPECT_EQ(keysDown(poll()), (std::vector<int>{keys::stateIndex(0x74), keys::kStateRightCtrl,
                                                  keys::stateIndex(0x26)}));
    // A key pressed through XTest stays down on the server until it is released, so it would
    // otherwise still be held in later tests.
    key(KEY_F5, false);
    key(KEY_UP, false);
    key(KEY_RIGHTCTRL, false);
    EXPECT_EQ(keysDown(poll()), std::vector<int>{});
}

TEST_F(X11PollerTest, SeesTheMiddleButton) {
    // The 2 is X's number for the middle button, whereas kMouseMiddle is an index into the state.
    button(2, true);
    EXPECT_TRUE(isDown(poll().mouseButtons[platform::kMouseMiddle]));
    button(2, false);
    EXPECT_FALSE(isDown(poll().mouseButtons[platform::kMouseMiddle]));
}

} // namespace
