/*
 * Turns mouse and key records into events for the X server or for two virtual kernel devices.
 * InputInjector::create tries the back ends in an order set by the session type and falls back to
 * an object that drops its input. A key record goes through evdevKeyCode, whose table is built
 * once from the key list; the X back end then adds 8 to that code. Wheel units go through an
 * accumulator kept in the injector, so a record's effect depends on the ones before it and their
 * order matters. Each working injector owns its connection or channels and releases them when it
 * is destroyed.
 */
#include "platform/InputInjector.h"

#include "platform/Keys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

namespace platform {

namespace {

// Linux key codes by keyboard-state byte (scan code, + 0x80 for an extended key).
struct EvdevTable {
    // A slot left at 0 means no Linux key, and the senders drop such a record.
    std::array<std::uint16_t, 256> codes{};
    EvdevTable() {
        // The main block's set-1 scan codes are the Linux key codes (modifiers included).
        for (int scan = 1; scan <= 0x58; ++scan) {
            // The run stops at 0x58 (F12, Linux code 88). Above it the two numberings part: F13 is
            // scan code 0x64 but Linux code 183.
            codes[static_cast<std::size_t>(scan)] = static_cast<std::uint16_t>(scan);
        }
        // The extended modifiers, which the key table leaves to the modifier bits.
        codes[0x80 | 0x1D] = KEY_RIGHTCTRL;
        codes[0x80 | 0x38] = KEY_RIGHTALT;
        // Fills what the plain run cannot give: F13 puts 183 at 0x64, and the extended Up key
        // (0x48) puts 103 at 0xC8.
        for (const keys::KeyInfo& key : keys::keyTable()) {
            codes[keys::stateIndexOf(key)] = key.evdevCode;
        }
    }
};

// The table is a function-local static, so the first call builds it and later calls only read it.
// The factories call this early to keep that work out of the first key record.
const EvdevTable& evdevTable() {
    static const EvdevTable table;
    return table;
}

// Whole notches out of wheel units, the rest kept for the next record.
class WheelAccumulator {
public:
    // Adds the units to the remainder and returns the whole notches now complete. Three records of
    // 50 units return 0, 0 and 1, leaving a rest of 30. Division truncates towards zero, so the
    // rest keeps the sign of the motion: -50 returns 0 and stays as -50.
    std::int32_t add(std::int32_t wheelData) {
        rest_ += wheelData;
        const std::int64_t notches = rest_ / kWheelDelta;
        // Takes off the notches before the clamp below, so those beyond the limit are dropped and
        // not paid out later. For example, 12000 units make 100 notches: 64 are returned and the
        // rest is 0.
        rest_ -= notches * kWheelDelta;
        return static_cast<std::int32_t>(
            std::clamp<std::int64_t>(notches, -kMaxNotches, kMaxNotches));
    }

private:
    // A wild wheel value must not turn into an endless burst of clicks.
    static constexpr std::int64_t kMaxNotches = 64;
    std::int64_t rest_ = 0;
};

// The last resort of create: callers get a valid object whose senders do nothing, so they need no
// null check, and the reason stays readable through description().
class NoInjector final : public InputInjector {
public:
    explicit NoInjector(std::string reason) : reason_(std::move(reason)) {}
    void sendMouse(const MouseInput&) override {}
    void sendKey(const KeyInput&) override {}
    Backend backend() const override { return Backend::Unavailable; }
    std::string description() const override {
        return "Mouse and key output unavailable: " + reason_;
    }

private:
    std::string reason_;
};

// Sends records as fake X events over its own connection. It takes ownership of the Display passed
// in and closes it in the destructor, which is why copying is deleted: a copy would close the same
// connection twice.
class XTestInjector final : public InputInjector {
public:
    XTestInjector(Display* display, std::string name) : display_(display), name_(std::move(name)) {
        const int screen = DefaultScreen(display_);
        screen_ = screen;
        // The screen size is read once here, and toPixel scales by these values for the life of
        // the object.
        width_ = DisplayWidth(display_, screen);
        height_ = DisplayHeight(display_, screen);
    }
    ~XTestInjector() override { XCloseDisplay(display_); }
    XTestInjector(const XTestInjector&) = delete;
    XTestInjector& operator=(const XTestInjector&) = delete;

    // Motion comes before the wheel, so a record with both turns the wheel at the new position.
    // The wheel is sent as button clicks, because the core X protocol has no wheel event.
    void sendMouse(const MouseInput& input) override {
        if ((input.flags & kMouseMove) != 0) {
            if ((input.flags & kMouseAbsolute) != 0) {
                XTestFakeMotionEvent(display_, screen_, toPixel(input.dx, width_),
                                     toPixel(input.dy, height_), CurrentTime);
            } else {
                XTestFakeRelativeMotionEvent(display_, input.dx, input.dy, CurrentTime);
            }
        }
        if ((input.flags & kMouseWheel) != 0 && input.wheelData != 0) {
            const std::int32_t notches = wheel_.add(input.wheelData);
            // Buttons 4 and 5 are one notch away from and towards the user.
            const unsigned button = notches > 0 ? 4 : 5;
            // With no whole notch yet the count is 0 and the loop sends nothing, so the button
            // chosen above does not matter then. Each notch is a press and a release; without the
            // release the button would stay down.
            for (std::int32_t i = 0; i < std::abs(notches); ++i) {
                XTestFakeButtonEvent(display_, button, True, CurrentTime);
                XTestFakeButtonEvent(display_, button, False, CurrentTime);
            }
        }
        // Xlib buffers requests, so without this the events could wait in the client until some
        // later call. It does not wait for the server; flush() does that.
        XFlush(display_);
    }

    void sendKey(const KeyInput& input) override {
        const int code = evdevKeyCode(input.scanCode, (input.flags & kKeyExtended) != 0);
        // X key codes are the Linux key codes + 8, within 8..255.
        if (code == 0 || code + 8 > 255) {
            return;
        }
        // Press and release differ only in this flag. The A key (scan code 0x1E, Linux code 30)
        // goes out as X key code 38.
        XTestFakeKeyEvent(display_, static_cast<unsigned>(code + 8),
                          (input.flags & kKeyUp) != 0 ? False : True, CurrentTime);
        XFlush(display_);
    }

    void flush() override { XSync(display_, False); }
    Backend backend() const override { return Backend::XTest; }
    std::string description() const override {
        return "Mouse and key output through XTest on display " + name_ + ".";
    }

private:
    // 0..65535 over the screen, as the Windows normalised coordinates are.
    static int toPixel(std::int32_t normalised, int size) {
        // Clamping first keeps the result inside the screen. Dividing by 65536 and not 65535 keeps
        // the right edge on the last pixel: at a width of 1920, 65535 gives 1919 and 32768 gives
        // 960. The 64-bit type leaves room for the product.
        const std::int64_t n = std::clamp<std::int64_t>(normalised, 0, kAbsoluteRange);
        return static_cast<int>(n * size / (kAbsoluteRange + 1));
    }

    Display* display_;
    // Copied from the connection's own string, for description().
    std::string name_;
    int screen_ = 0;
    int width_ = 0;
    int height_ = 0;
    WheelAccumulator wheel_;
};

// Writes records as kernel input events. Keys, wheel and relative motion go to one device and
// absolute positions to the other. It does not override flush(), so the empty base version
// applies.
class UinputInjector final : public InputInjector {
public:
    UinputInjector(std::unique_ptr<UinputChannel> relative, std::unique_ptr<UinputChannel> absolute)
        : relative_(std::move(relative)), absolute_(std::move(absolute)) {}

    void sendMouse(const MouseInput& input) override {
        // Five slots cover the largest frame: two motion axes, two wheel events and the closing
        // report. Another event kind in this frame needs a larger array, as n is not checked
        // against the size.
        std::array<input_event, 5> events{};
        std::size_t n = 0;
        if ((input.flags & kMouseMove) != 0) {
            if ((input.flags & kMouseAbsolute) != 0) {
                // The position is a frame of its own on the absolute device and is written first,
                // so a wheel turn in the same record follows it. No scaling is needed, since
                // setUpAbsolute gives the axes this same range.
                const std::array<input_event, 3> position{
                    inputEvent(EV_ABS, ABS_X, std::clamp(input.dx, 0, kAbsoluteRange)),
                    inputEvent(EV_ABS, ABS_Y, std::clamp(input.dy, 0, kAbsoluteRange)),
                    inputEvent(EV_SYN, SYN_REPORT, 0)};
                absolute_->write(position.data(), position.size());
            } else if (input.dx != 0 || input.dy != 0) {
                events[n++] = inputEvent(EV_REL, REL_X, input.dx);
                events[n++] = inputEvent(EV_REL, REL_Y, input.dy);
            }
        }
        if ((input.flags & kMouseWheel) != 0 && input.wheelData != 0) {
            // High-resolution wheel units are the Windows wheel units (120 per notch).
            events[n++] = inputEvent(EV_REL, REL_WHEEL_HI_RES, input.wheelData);
            // The fine units go out at once, while the classic wheel event waits for a full notch.
            // Two records of 60 send 60 fine units each, and the second also sends one notch.
            if (const std::int32_t notches = wheel_.add(input.wheelData); notches != 0) {
                events[n++] = inputEvent(EV_REL, REL_WHEEL, notches);
            }
        }
        // SYN_REPORT ends a frame, and readers act on the events when it arrives. A record that
        // produced no event skips the write, so no empty frame is sent.
        if (n > 0) {
            events[n++] = inputEvent(EV_SYN, SYN_REPORT, 0);
            relative_->write(events.data(), n);
        }
    }

    void sendKey(const KeyInput& input) override {
        const int code = evdevKeyCode(input.scanCode, (input.flags & kKeyExtended) != 0);
        if (code == 0) {
            return;
        }
        const std::array<input_event, 2> events{
            inputEvent(EV_KEY, code, (input.flags & kKeyUp) != 0 ? 0 : 1),
            inputEvent(EV_SYN, SYN_REPORT, 0)};
        relative_->write(events.data(), events.size());
    }

    Backend backend() const override { return Backend::Uinput; }
    std::string description() const override {
        return "Mouse and key output through uinput (devices \"Kelvane Virtual Input\" and "
               "\"Kelvane Virtual Pointer\").";
    }

private:
    std::unique_ptr<UinputChannel> relative_;
    std::unique_ptr<UinputChannel> absolute_;
    WheelAccumulator wheel_;
};

// The factories' error argument is optional, and a null pointer discards the text.
void setError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

// Declares what the first device can send, then creates it. The result is 0 or the first error
// code: once code is nonzero the later steps are skipped and that code is returned. Capabilities
// must be declared before create, because the kernel fixes them then and drops events of
// undeclared types or codes.
int setUpRelative(UinputChannel& channel) {
    int code = channel.enable(UI_SET_EVBIT, EV_KEY);
    // The range must cover the codes evdevKeyCode can return, up to 194 for F24.
    for (int key = KEY_ESC; code == 0 && key <= KEY_MICMUTE; ++key) {
        code = channel.enable(UI_SET_KEYBIT, key);
    }
    for (const int button : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}) {
        code = code == 0 ? channel.enable(UI_SET_KEYBIT, button) : code;
    }
    code = code == 0 ? channel.enable(UI_SET_EVBIT, EV_REL) : code;
    for (const int axis : {REL_X, REL_Y, REL_WHEEL, REL_WHEEL_HI_RES}) {
        code = code == 0 ? channel.enable(UI_SET_RELBIT, axis) : code;
    }
    if (code == 0) {
        uinput_setup setup{};
        setup.id.bustype = BUS_VIRTUAL;
        setup.id.vendor = 0x4B56; // "KV"
        setup.id.product = 0x4900;
        setup.id.version = 1;
        // The structure starts zeroed and at most size - 1 bytes are copied, so the name stays
        // terminated.
        std::strncpy(setup.name, "Kelvane Virtual Input", UINPUT_MAX_NAME_SIZE - 1);
        code = channel.create(setup);
    }
    return code;
}

// Works like setUpRelative, with the same stop at the first error, but for the two absolute axes.
int setUpAbsolute(UinputChannel& channel) {
    int code = channel.enable(UI_SET_EVBIT, EV_KEY);
    // Buttons make the absolute device a pointer (like a virtual machine's tablet).
    for (const int button : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}) {
        code = code == 0 ? channel.enable(UI_SET_KEYBIT, button) : code;
    }
    code = code == 0 ? channel.enable(UI_SET_EVBIT, EV_ABS) : code;
    for (const int axis : {ABS_X, ABS_Y}) {
        code = code == 0 ? channel.enable(UI_SET_ABSBIT, axis) : code;
        if (code == 0) {
            uinput_abs_setup abs{};
            abs.code = static_cast<decltype(abs.code)>(axis);
            abs.absinfo.minimum = 0;
            // Must match the clamp in UinputInjector::sendMouse, which sends the normalised
            // coordinates as they are.
            abs.absinfo.maximum = kAbsoluteRange;
            code = channel.setupAbs(abs);
        }
    }
    if (code == 0) {
        uinput_setup setup{};
        setup.id.bustype = BUS_VIRTUAL;
        setup.id.vendor = 0x4B56;
        setup.id.product = 0x4901;
        setup.id.version = 1;
        std::strncpy(setup.name, "Kelvane Virtual Pointer", UINPUT_MAX_NAME_SIZE - 1);
        code = channel.create(setup);
    }
    return code;
}

// A variable that is set but empty counts as missing.
bool hasEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

int evdevKeyCode(std::uint16_t scanCode, bool extended) {
    // The upper limit keeps bit 7 free for the extended flag, so the index stays below 256. Scan
    // code 0x1D gives 29 (left Ctrl) plain, and index 0x9D, hence 97 (right Ctrl), when extended.
    if (scanCode == 0 || scanCode > 0x7F) {
        return 0;
    }
    return evdevTable().codes[scanCode | (extended ? 0x80u : 0u)];
}

std::unique_ptr<InputInjector> InputInjector::createXTest(const char* displayName,
                                                          std::string* error) {
    Display* display = XOpenDisplay(displayName);
    if (display == nullptr) {
        setError(error, "cannot open the X display.");
        return nullptr;
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        // No injector owns the connection yet, so this path has to close it itself.
        XCloseDisplay(display);
        setError(error, "the X server has no XTest extension.");
        return nullptr;
    }
    evdevTable(); // built now rather than on the worker's first key
    return std::make_unique<XTestInjector>(display, DisplayString(display));
}

std::unique_ptr<InputInjector> InputInjector::createUinput(std::string* error) {
    int code = 0;
    std::unique_ptr<UinputChannel> relative = openUinput(code);
    // The second channel is opened only if the first one was, so code still holds the first
    // failure when the message is built.
    std::unique_ptr<UinputChannel> absolute = relative ? openUinput(code) : nullptr;
    if (!relative || !absolute) {
        setError(error, std::string("cannot open ") + kUinputPath + ": " +
                            std::generic_category().message(code) + ".");
        return nullptr;
    }
    return createUinput(std::move(relative), std::move(absolute), error);
}

std::unique_ptr<InputInjector> InputInjector::createUinput(std::unique_ptr<UinputChannel> relative,
                                                           std::unique_ptr<UinputChannel> absolute,
                                                           std::string* error) {
    if (!relative || !absolute) {
        setError(error, "no uinput channel.");
        return nullptr;
    }
    int code = setUpRelative(*relative);
    // The absolute device is set up only after the relative one succeeded. On an error the
    // channels are released with the parameters, so the caller gets either both devices or none.
    code = code == 0 ? setUpAbsolute(*absolute) : code;
    if (code != 0) {
        setError(error, "cannot create the uinput devices: " +
                            std::generic_category().message(code) + ".");
        return nullptr;
    }
    evdevTable();
    return std::make_unique<UinputInjector>(std::move(relative), std::move(absolute));
}

std::unique_ptr<InputInjector> InputInjector::createNone(std::string reason) {
    return std::make_unique<NoInjector>(std::move(reason));
}

std::unique_ptr<InputInjector> InputInjector::create() {
    std::string uinputError;
    std::string xError;
    const std::string_view session =
        std::getenv("XDG_SESSION_TYPE") != nullptr ? std::getenv("XDG_SESSION_TYPE") : "";
    const bool wayland = hasEnv("WAYLAND_DISPLAY") || session == "wayland";
    if (wayland && uinputWritable()) {
        if (auto injector = createUinput(&uinputError)) {
            return injector;
        }
    }
    if (hasEnv("DISPLAY")) {
        if (auto injector = createXTest(nullptr, &xError)) {
            return injector;
        }
    } else {
        xError = "there is no X display.";
    }
    // A Wayland session has had its uinput attempt above, so this one is for the other sessions,
    // after XTest has failed.
    if (!wayland && uinputWritable()) {
        if (auto injector = createUinput(&uinputError)) {
            return injector;
        }
    }
    // A failed attempt leaves a text here, so an empty one means uinput was never tried because
    // the path was not writable.
    if (uinputError.empty()) {
        uinputError = std::string(kUinputPath) + " is not writable.";
    }
    return createNone("XTest: " + xError + " uinput: " + uinputError + " " + uinputHelpText());
}

} // namespace platform
