#pragma once

// The kernel's uinput interface (/dev/uinput): a process creates an input device of its own
// and writes input events into it, which every program then sees as coming from hardware
// (under X11 and Wayland alike). Used by the virtual joystick and the input injector.
//
// UinputChannel is the small seam over the device calls, so that what a device declares
// and writes can be checked without /dev/uinput (a fake records the calls).

#include <cstddef>
#include <linux/input.h>
#include <linux/uinput.h>
#include <memory>
#include <string>

namespace platform {

inline constexpr const char* kUinputPath = "/dev/uinput";

class UinputChannel {
public:
    virtual ~UinputChannel() = default;
    // UI_SET_EVBIT, UI_SET_KEYBIT, UI_SET_RELBIT, UI_SET_ABSBIT with one code: 0 or errno.
    virtual int enable(unsigned long request, int code) = 0;
    // UI_ABS_SETUP for one absolute axis: 0 or errno.
    virtual int setupAbs(const uinput_abs_setup& abs) = 0;
    // UI_DEV_SETUP then UI_DEV_CREATE: 0 or errno. The device exists until the channel ends.
    virtual int create(const uinput_setup& setup) = 0;
    // Writes the events in one call: 0 or errno (EIO for a short write).
    virtual int write(const input_event* events, std::size_t count) = 0;
};

// Opens /dev/uinput for writing. On failure returns nullptr and sets `error` to errno.
std::unique_ptr<UinputChannel> openUinput(int& error);

// Whether this process may write /dev/uinput.
bool uinputWritable();

// What the user can do when /dev/uinput is missing or not writable.
std::string uinputHelpText();

// One input event with the kernel's time stamp left to the kernel.
inline input_event inputEvent(int type, int code, int value) {
    input_event event{};
    event.type = static_cast<decltype(event.type)>(type);
    event.code = static_cast<decltype(event.code)>(code);
    event.value = value;
    return event;
}

} // namespace platform
