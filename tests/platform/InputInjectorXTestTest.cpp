// The XTest back end against a real X server (a private Xvfb, see tests/support/with-xvfb.sh):
// the pointer, the keyboard and the wheel as another X client sees them.

#include "platform/InputInjector.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <memory>
#include <vector>

// Last: Xlib's macros (None, True, False) clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

using platform::InputInjector;

constexpr std::uint32_t kMoveWheel = platform::kMouseMove | platform::kMouseWheel;

// Holds the test's own connection to the X server beside the injector, so results are read back
// from the server and not from the injector. Since the two send their requests separately, a test
// flushes the injector before it looks at the pointer, keys or events.
class XTestInjectorTest : public ::testing::Test {
protected:
    // A skip or a failed assertion ends this method early, and TearDown still runs, so the members
    // start as null or zero and are checked there before use.
    void SetUp() override {
        const char* name = std::getenv("DISPLAY");
        if (name == nullptr || *name == '\0') {
            GTEST_SKIP() << "no X display (this test runs on a private Xvfb through ctest)";
        }
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        std::string error;
        injector = InputInjector::createXTest(nullptr, &error);
        ASSERT_NE(injector, nullptr) << error;
        root = DefaultRootWindow(display);
        width = DisplayWidth(display, DefaultScreen(display));
        height = DisplayHeight(display, DefaultScreen(display));
    }
    void TearDown() override {
        injector.reset();
        // The window belongs to this connection and has to go before the display is closed.
        if (window != 0) {
            XDestroyWindow(display, window);
        }
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }

    // Coordinates count from the root window's corner. XSync waits until the server has carried
    // out the warp; otherwise relative motion from the injector could arrive first and start from
    // the old position.
    void warpTo(int x, int y) {
        XWarpPointer(display, None, root, 0, 0, 0, 0, x, y);
        XSync(display, False);
    }
    std::pair<int, int> pointer() {
        XSync(display, False);
        Window rootReturn = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(display, root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }
    // X keycodes are the evdev codes plus 8, and the key map holds one bit for each keycode. KEY_A
    // is 30, so keycode 38 is bit 6 of byte 4.
    bool keyDown(int evdevCode) {
        XSync(display, False);
        char keys[32] = {};
        XQueryKeymap(display, keys);
        const int keycode = evdevCode + 8;
        return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
    }

    Display* display = nullptr;
    Window root = 0;
    Window window = 0;
    int width = 0;
    int height = 0;
    std::unique_ptr<InputInjector> injector;
};

TEST_F(XTestInjectorTest, RelativeMotionMovesThePointerByExactlyTheRecord) {
    EXPECT_EQ(injector->backend(), InputInjector::Backend::XTest);
    EXPECT_NE(injector->description().find("XTest"), std::string::npos);
    warpTo(200, 300);
    injector->sendMouse({37, -12, 0, kMoveWheel});
    injector->flush();
    // 200 + 37 and 300 - 12; the next pair starts from here, giving 237 - 40 and 288 + 5, with the
    // zero record changing nothing.
    EXPECT_EQ(pointer(), std::make_pair(237, 288));
    injector->sendMouse({-40, 5, 0, kMoveWheel});
    injector->sendMouse({0, 0, 0, kMoveWheel});
    injector->flush();
    EXPECT_EQ(pointer(), std::make_pair(197, 293));
}

TEST_F(XTestInjectorTest, AbsoluteRecordsAreNormalisedToTheScreen) {
    struct Case {
        std::int32_t nx, ny;
        int x, y;
    };
    // The scale divides by 65536 and rounds down. On a screen 1280 wide, 32767 gives 639 and 65535
    // gives 1279, the last column, so the largest input never points past the edge.
    const Case cases[] = {
        {32767, 32767, (32767 * width) / 65536, (32767 * height) / 65536}, // centre
        {0, 0, 0, 0},
        {65535, 65535, width - 1, height - 1},
        {-32767, 70000, 0, height - 1}, // outside: held at the edges
    };
    for (const Case& c : cases) {
        injector->sendMouse({c.nx, c.ny, 0, kMoveWheel | platform::kMouseAbsolute});
        injector->flush();
        EXPECT_EQ(pointer(), std::make_pair(c.x, c.y)) << c.nx << ", " << c.ny;
    }
}

TEST_F(XTestInjectorTest, KeysGoDownAndUpAsThemselves) {
    const std::uint32_t press = platform::kKeyScanCode;
    const std::uint32_t release = platform::kKeyScanCode | platform::kKeyUp;
    injector->sendKey({0x1E, press});
    injector->flush();
    EXPECT_TRUE(keyDown(KEY_A));
    injector->sendKey({0x1E, release});
    injector->flush();
    EXPECT_FALSE(keyDown(KEY_A));

    // An arrow key is the arrow, not the keypad key that shares its scan code.
    injector->sendKey({0x48, press | platform::kKeyExtended});
    injector->flush();
    EXPECT_TRUE(keyDown(KEY_UP));
    // Both keys have scan code 0x48, so this would catch an injector that ignored the extended
    // flag.
    EXPECT_FALSE(keyDown(KEY_KP8));
    injector->sendKey({0x48, release | platform::kKeyExtended});
    injector->flush();
    EXPECT_FALSE(keyDown(KEY_UP));
}

TEST_F(XTestInjectorTest, TheWheelTurnsInWholeNotches) {
    // Covers the whole screen, because wheel turns reach this client only as button presses on a
    // window that selected them.
    window = XCreateSimpleWindow(display, root, 0, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, 0, 0);
    XSelectInput(display, window, ButtonPressMask | StructureNotifyMask);
    XMapWindow(display, window);
    XEvent event;
    // A window gets no button events until it is mapped, so nothing is injected before the server
    // confirms it. StructureNotifyMask above is what makes that notice arrive; without it this
    // loop would wait forever.
    do {
        XNextEvent(display, &event);
    } while (event.type != MapNotify);
    warpTo(width / 2, height / 2);

    injector->sendMouse({0, 0, 240, kMoveWheel});  // two notches away from the user
    injector->sendMouse({0, 0, -120, kMoveWheel}); // one towards
    injector->sendMouse({0, 0, 60, kMoveWheel});   // half a notch: nothing yet
    injector->sendMouse({0, 0, 60, kMoveWheel});   // the other half
    injector->flush();
    // Brings the presses the server has already generated into the local queue, so the loop below
    // does not find it empty too soon.
    XSync(display, False);
    std::vector<unsigned> buttons;
    while (XPending(display) > 0) {
        XNextEvent(display, &event);
        if (event.type == ButtonPress) {
            buttons.push_back(event.xbutton.button);
        }
    }
    // Button 4 is the wheel away from the user and 5 towards. 240 gives two presses of 4, -120 one
    // of 5, and the two halves of 60 together one more 4.
    EXPECT_EQ(buttons, (std::vector<unsigned>{4, 4, 5, 4}));
}

} // namespace
