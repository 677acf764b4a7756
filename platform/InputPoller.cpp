/*
 * Reads which keys and mouse buttons are down, from the X server or from the kernel's input
 * devices, into one InputState. Each poller takes a raw bit map and hands it to the matching add
 * function, which converts the bits to Linux key codes and marks the state bytes. These functions
 * set bytes and never clear them, so results from several devices merge, and a caller who wants
 * the present state must pass a fresh one. chooseInputPoller decides which back end is tried first
 * and what the user is told when neither, or only the second choice, works.
 */
#include "platform/InputPoller.h"

#include "platform/Keys.h"

#include <X11/Xlib.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr std::string_view kWaylandNotice =
    "Hotkeys cannot see the keyboard while a Wayland window has the focus, because the input "
    "devices in /dev/input cannot be read. To use hotkeys in every window, add your user to the "
    "group \"input\" (sudo usermod -aG input $USER, then log in again), or give read access "
    "to the keyboards with a udev rule. Either lets every program you run read the keyboard.";

// The mouse buttons in the order of InputState::mouseButtons.
constexpr int kFirstMouseButton = BTN_LEFT;
// BTN_LEFT to BTN_TASK are eight consecutive codes, one for each byte of mouseButtons.
constexpr int kLastMouseButton = BTN_TASK;

void setDown(std::uint8_t& byte) {
    byte = keys::kKeyDown;
}

// Index 0 means that the key tables do not know the code. Such keys are skipped, so keys[0] stays
// untouched.
void addLinuxKey(int code, InputState& state) {
    if (const std::uint8_t index = keys::stateIndexOfEvdev(code); index != 0) {
        setDown(state.keys[index]);
    }
}

// Owns its Display connection and closes it, hence no copying.
class X11Poller final : public InputPoller {
public:
    explicit X11Poller(Display* display) : display_(display) {}
    ~X11Poller() override { XCloseDisplay(display_); }
    X11Poller(const X11Poller&) = delete;
    X11Poller& operator=(const X11Poller&) = delete;

    bool poll(InputState& state) override {
        std::array<char, 32> keymap{};
        XQueryKeymap(display_, keymap.data());
        std::array<std::uint8_t, 32> bytes{};
        // Plain char may be signed, so the map is converted to unsigned bytes before the bits are
        // shifted out.
        std::transform(keymap.begin(), keymap.end(), bytes.begin(),
                       [](char c) { return static_cast<std::uint8_t>(c); });
        addX11Keymap(bytes, state);

        Window root = 0;
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        int x = 0;
        int y = 0;
        unsigned int mask = 0;
        // False means the pointer is on another screen of the display. The buttons are then left
        // out, but the keys already added stay.
        if (XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x,
                          &y, &mask)) {
            addX11Buttons(mask, state);
        }
        return true;
    }

    std::string_view name() const override { return "X11"; }

private:
    Display* display_;
};

// An open input device, closed with its owner.
class DeviceFile {
public:
    DeviceFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~DeviceFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // The source is left with -1, so its destructor does not close the descriptor that has moved
    // here.
    DeviceFile(DeviceFile&& other) noexcept
        : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
    // Swapping hands the old descriptor to the source, whose destructor closes it. When poll
    // erases a device from the vector, the later ones move down by this operator and the erased
    // descriptor ends up in the last element, which is destroyed.
    DeviceFile& operator=(DeviceFile&& other) noexcept {
        std::swap(path_, other.path_);
        std::swap(fd_, other.fd_);
        return *this;
    }

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_; }

private:
    std::filesystem::path path_;
    int fd_;
};

// One bit for each code from 0 to KEY_MAX (767), so 767 / 8 + 1 = 96 bytes.
constexpr std::size_t kKeyBitsSize = KEY_MAX / 8 + 1;
using KeyBits = std::array<std::uint8_t, kKeyBitsSize>;

bool bitSet(const KeyBits& bits, int code) {
    // The shift binds tighter than the &, so the wanted bit is moved down first. Code 30 is bit 6
    // of byte 3.
    return (bits[static_cast<std::size_t>(code) / 8] >> (code % 8) & 1) != 0;
}

// A device is worth polling when it has a key or button the hotkeys can use.
bool hasUsefulKeys(int fd) {
    KeyBits capabilities{};
    // Asks which codes the device can send at all, not which are down; EVIOCGKEY in poll asks for
    // the latter.
    if (::ioctl(fd, EVIOCGBIT(EV_KEY, capabilities.size()), capabilities.data()) < 0) {
        return false;
    }
    for (int code = 1; code < 256; ++code) {
        if (bitSet(capabilities, code) && keys::stateIndexOfEvdev(code) != 0) {
            return true;
        }
    }
    for (int code = kFirstMouseButton; code <= kLastMouseButton; ++code) {
        if (bitSet(capabilities, code)) {
            return true;
        }
    }
    return false;
}

// Holds open the useful event devices of a folder. It asks for their current key state with an
// ioctl and never reads their event queues, so a short press between two polls is not seen.
class EvdevPoller final : public InputPoller {
public:
    explicit EvdevPoller(std::filesystem::path folder) : folder_(std::move(folder)) { rescan(); }

    bool empty() const { return devices_.empty(); }

    bool poll(InputState& state) override {
        // Devices plugged in later join at the next rescan, every 64 polls (3.5 s at 55 ms).
        if (++pollsSinceScan_ >= kRescanPolls) {
            rescan();
        }
        bool anyRead = false;
        for (auto it = devices_.begin(); it != devices_.end();) {
            KeyBits bits{};
            if (::ioctl(it->fd(), EVIOCGKEY(bits.size()), bits.data()) < 0) {
                // Erasing closes the descriptor and takes the path off the list, which lets rescan
                // open the same path again later.
                it = devices_.erase(it); // unplugged: forget it until it comes back
                continue;
            }
            addEvdevKeys(bits, state);
            anyRead = true;
            ++it;
        }
        // False when no device answered, which includes an empty list. One device that answers is
        // enough for true.
        return anyRead;
    }

    std::string_view name() const override { return "evdev"; }

private:
    static constexpr int kRescanPolls = 64;

    void rescan() {
        pollsSinceScan_ = 0;
        std::error_code error;
        // With the error code passed in, a folder that cannot be opened gives an empty range and
        // no exception.
        for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
            const std::filesystem::path& path = entry.path();
            // Takes the event* nodes that are not open yet. Without the path check every rescan
            // would open the same devices again.
            if (path.filename().string().rfind("event", 0) != 0 ||
                std::any_of(devices_.begin(), devices_.end(),
                            [&path](const DeviceFile& d) { return d.path() == path; })) {
                continue;
            }
            const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                continue; // not ours to read
            }
            // Takes ownership of the descriptor before the test, so a device without useful keys
            // is closed at the end of this pass.
            DeviceFile device(path, fd);
            if (hasUsefulKeys(fd)) {
                devices_.push_back(std::move(device));
            }
        }
    }

    std::filesystem::path folder_;
    std::vector<DeviceFile> devices_;
    int pollsSinceScan_ = 0;
};

bool isWaylandSession() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (wayland != nullptr && *wayland != '\0') ||
           (type != nullptr && std::string_view(type) == "wayland");
}

} // namespace

void addX11Keymap(std::span<const std::uint8_t, 32> keymap, InputState& state) {
    // X key codes start at 8. Code 38 is bit 6 of byte 4 and becomes Linux code 30, the A key.
    for (int keycode = 8; keycode < 256; ++keycode) {
        if ((keymap[static_cast<std::size_t>(keycode) / 8] >> (keycode % 8) & 1) != 0) {
            addLinuxKey(keycode - 8, state);
        }
    }
}

void addX11Buttons(unsigned int mask, InputState& state) {
    if ((mask & Button1Mask) != 0) {
        setDown(state.mouseButtons[kMouseLeft]);
    }
    // X counts the middle button as 2 and the right one as 3, while InputState has right before
    // middle, so the mask bits cannot be copied across by position.
    if ((mask & Button2Mask) != 0) {
        setDown(state.mouseButtons[kMouseMiddle]);
    }
    if ((mask & Button3Mask) != 0) {
        setDown(state.mouseButtons[kMouseRight]);
    }
}

void addEvdevKeys(std::span<const std::uint8_t> keyBits, InputState& state) {
    const int codes = static_cast<int>(keyBits.size()) * 8;
    auto down = [&keyBits](int code) {
        return (keyBits[static_cast<std::size_t>(code) / 8] >> (code % 8) & 1) != 0;
    };
    // The bounds follow the buffer's size, so a short one is read only as far as it goes. State
    // bytes exist for codes below 256; the mouse buttons lie above and have their own loop.
    for (int code = 1; code < std::min(codes, 256); ++code) {
        if (down(code)) {
            addLinuxKey(code, state);
        }
    }
    for (int code = kFirstMouseButton; code <= kLastMouseButton && code < codes; ++code) {
        if (down(code)) {
            // The kernel's order is the state's order: BTN_LEFT is slot 0, BTN_RIGHT 1, BTN_MIDDLE
            // 2 and BTN_SIDE 3.
            setDown(state.mouseButtons[static_cast<std::size_t>(code - kFirstMouseButton)]);
        }
    }
}

std::unique_ptr<InputPoller> createX11Poller(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (display == nullptr) {
        return nullptr;
    }
    return std::make_unique<X11Poller>(display);
}

std::unique_ptr<InputPoller> createEvdevPoller(const std::filesystem::path& folder) {
    auto poller = std::make_unique<EvdevPoller>(folder);
    // The constructor has already scanned the folder. With no usable device at this moment there
    // is no poller, and so no later rescan either.
    if (poller->empty()) {
        return nullptr;
    }
    return poller;
}

InputPollerChoice chooseInputPoller(Session session, const PollerFactory& x11,
                                    const PollerFactory& evdev) {
    InputPollerChoice choice;
    if (session == Session::Wayland) {
        choice.poller = evdev();
        if (!choice.poller) {
            // The notice stays even when the X11 poller fails too; the choice then carries both a
            // notice and an error.
            choice.notice = kWaylandNotice;
            choice.poller = x11(); // sees the keys while an X11 window has the focus
        }
    } else {
        choice.poller = x11();
        if (!choice.poller) {
            choice.poller = evdev();
        }
    }
    if (!choice.poller) {
        choice.error = kInputInitFailed;
    }
    return choice;
}

InputPollerChoice createInputPoller() {
    // The lambdas supply the default arguments, which a function pointer could not carry. Each
    // back end is opened only when chooseInputPoller calls its factory.
    return chooseInputPoller(
        isWaylandSession() ? Session::Wayland : Session::X11, [] { return createX11Poller(); },
        [] { return createEvdevPoller(); });
}

} // namespace platform
