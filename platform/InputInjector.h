#pragma once

// Synthetic mouse and keyboard input through the system's input queue, given as the records
// the outputs build: one mouse record (motion, relative or absolute, and wheel) or one key
// record (a scan code pressed or released).
//
// Back ends, chosen once at start (create): uinput where /dev/uinput is writable in a Wayland
// session (X11's XTest reaches only X clients there); otherwise XTest on the X display;
// otherwise uinput; otherwise unavailable (input is dropped, description() says why).
//
// Threads: created on the user-interface thread, then used by one thread at a time (the
// output worker). Sending allocates nothing.

#include "platform/Uinput.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// A mouse record. With kMouseAbsolute, dx and dy are a position normalised to the screen
// (0..65535, values outside are held at the edges); otherwise a motion in pixels. wheelData
// is in wheel units, kWheelDelta per notch, positive turning the wheel away from the user.
struct MouseInput {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::int32_t wheelData = 0;
    std::uint32_t flags = 0;
};
inline constexpr std::uint32_t kMouseMove = 0x0001;
inline constexpr std::uint32_t kMouseWheel = 0x0800;
inline constexpr std::uint32_t kMouseAbsolute = 0x8000;
inline constexpr std::int32_t kWheelDelta = 120;
inline constexpr std::int32_t kAbsoluteRange = 65535;

// A key record: a set-1 scan code (the byte after 0xE0 for an extended key, with
// kKeyExtended), pressed, or released with kKeyUp. Scan code 0 sends nothing.
struct KeyInput {
    std::uint16_t scanCode = 0;
    std::uint32_t flags = 0;
};
inline constexpr std::uint32_t kKeyExtended = 0x0001;
inline constexpr std::uint32_t kKeyUp = 0x0002;
inline constexpr std::uint32_t kKeyScanCode = 0x0008;

// The Linux key code of a scan code; 0 when it has none.
int evdevKeyCode(std::uint16_t scanCode, bool extended);

class InputInjector {
public:
    enum class Backend { Unavailable, XTest, Uinput };

    virtual ~InputInjector() = default;

    virtual void sendMouse(const MouseInput& input) = 0;
    virtual void sendKey(const KeyInput& input) = 0;
    // Returns once the system has taken everything sent so far (XTest: a round trip).
    virtual void flush() {}

    virtual Backend backend() const = 0;
    // Which back end is in use, or why there is none: a text for the window.
    virtual std::string description() const = 0;

    // The back end for this session (see above).
    static std::unique_ptr<InputInjector> create();
    // XTest on the display (nullptr: $DISPLAY); nullptr with the reason in `error`.
    static std::unique_ptr<InputInjector> createXTest(const char* displayName = nullptr,
                                                      std::string* error = nullptr);
    // Two uinput devices: "Kelvane Virtual Input" (keys, buttons, relative motion, wheel)
    // and "Kelvane Virtual Pointer" (absolute position); nullptr with the reason in `error`.
    static std::unique_ptr<InputInjector> createUinput(std::string* error = nullptr);
    static std::unique_ptr<InputInjector> createUinput(std::unique_ptr<UinputChannel> relative,
                                                       std::unique_ptr<UinputChannel> absolute,
                                                       std::string* error = nullptr);
    // Drops every record; description() is "Mouse and key output unavailable: " + reason.
    static std::unique_ptr<InputInjector> createNone(std::string reason);
};

} // namespace platform
