#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// The keyboard and the mouse buttons, read on demand whichever window has the focus. Two back
// ends: the X server (XQueryKeymap, XQueryPointer) and the kernel's input devices (evdev,
// /dev/input/event*), which also see the keys while a native Wayland window has the focus.
namespace platform {

struct InputState {
    // One byte per key at platform::keys::stateIndex, bit 7 (keys::kKeyDown) set while down.
    std::array<std::uint8_t, 256> keys{};
    // Left, right, middle, then the side buttons; bit 7 set while down.
    std::array<std::uint8_t, 8> mouseButtons{};
};
inline constexpr int kMouseLeft = 0;
inline constexpr int kMouseRight = 1;
inline constexpr int kMouseMiddle = 2;

class InputPoller {
public:
    virtual ~InputPoller() = default;
    // Adds to `state` the keys and buttons down now. False when nothing could be read.
    virtual bool poll(InputState& state) = 0;
    // "X11" or "evdev", for the window's information.
    virtual std::string_view name() const = 0;
};

// The X server's poller on its own connection; nullptr when the display cannot be opened
// (empty name: $DISPLAY).
std::unique_ptr<InputPoller> createX11Poller(const std::string& displayName = {});
// The poller of the keyboards and mice under `folder` that this user may read; nullptr when
// there is none. Keyboards and mice plugged in later join within a few seconds.
std::unique_ptr<InputPoller> createEvdevPoller(const std::filesystem::path& folder = "/dev/input");

// What start-up got: a poller, or the error to show; and a notice for the window when
// hotkeys will not see every key.
struct InputPollerChoice {
    std::unique_ptr<InputPoller> poller;
    std::string error;
    std::string notice;
};
inline constexpr std::string_view kInputInitFailed = "Failed to init DX keyboard";

// Under Wayland evdev comes first (the X server sees no key while a native Wayland window has
// the focus), then X11; otherwise X11 first, then evdev.
enum class Session { X11, Wayland };
using PollerFactory = std::function<std::unique_ptr<InputPoller>()>;
InputPollerChoice chooseInputPoller(Session session, const PollerFactory& x11,
                                    const PollerFactory& evdev);
// The same for this session ($WAYLAND_DISPLAY, $XDG_SESSION_TYPE) and the real back ends.
InputPollerChoice createInputPoller();

// The back ends' translations, on recorded buffers.
// XQueryKeymap's 32 bytes: bit k of the map is X keycode k, Linux key code k - 8.
void addX11Keymap(std::span<const std::uint8_t, 32> keymap, InputState& state);
// XQueryPointer's mask: buttons 1, 2, 3 are left, middle, right.
void addX11Buttons(unsigned int mask, InputState& state);
// EVIOCGKEY's bit array (bit n = Linux key code n), keys and mouse buttons.
void addEvdevKeys(std::span<const std::uint8_t> keyBits, InputState& state);

} // namespace platform
