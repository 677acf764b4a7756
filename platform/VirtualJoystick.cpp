/*
 * Turns axis values into kernel input events. A JoystickPacket stores each value as four bytes;
 * VirtualJoystick::write decodes them again and sends them through the UinputChannel it owns. open
 * declares the axes and buttons, then creates the device, and builds a VirtualJoystick only when
 * each step returned 0, so an existing object has a created device behind it.
 */
#include "platform/VirtualJoystick.h"

#include <cstdio>
#include <cstring>
#include <system_error>

namespace platform {

JoystickPacket::JoystickPacket() {
    for (int i = 0; i < 4; ++i) {
        // The lowest byte goes first whatever the machine's byte order: 0x43, 0x41, 0x54, 0x53,
        // which reads "CATS".
        bytes_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(kSignature >> (8 * i));
    }
    bytes_[4] = kAnalogCount;
    bytes_[kDigitalCountOffset] = kDigitalCount;
}

void JoystickPacket::setAnalog(int index, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    // index must be 0 to 5. Index 5 starts at 5 + 20 = 25 and ends at byte 28, just before the
    // digital count at 29.
    const std::size_t at = kAnalogOffset + 4 * static_cast<std::size_t>(index);
    for (std::size_t i = 0; i < 4; ++i) {
        bytes_[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
}

std::int32_t JoystickPacket::analog(int index) const {
    const std::size_t at = kAnalogOffset + 4 * static_cast<std::size_t>(index);
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Widening comes before the shift: a plain byte would be promoted to a signed int, and
        // shifting it by 24 could reach the sign bit.
        bits |= static_cast<std::uint32_t>(bytes_[at + i]) << (8 * i);
    }
    return static_cast<std::int32_t>(bits);
}

std::string VirtualJoystick::deviceName(int controller) {
    char name[UINPUT_MAX_NAME_SIZE];
    std::snprintf(name, sizeof name, "Kelvane Virtual Joystick %d", controller);
    return name;
}

std::unique_ptr<VirtualJoystick> VirtualJoystick::open(int controller, std::string* error) {
    if (controller < kMinController || controller > kMaxController) {
        // The other overload checks the number before the channel, so the null channel is never
        // looked at and the range message is made in one place, without opening /dev/uinput.
        return open(controller, nullptr, error);
    }
    int code = 0;
    std::unique_ptr<UinputChannel> channel = openUinput(code);
    if (!channel) {
        if (error != nullptr) {
            *error = std::string("Cannot open ") + kUinputPath + ": " +
                     std::generic_category().message(code) + ".";
        }
        return nullptr;
    }
    return open(controller, std::move(channel), error);
}

std::unique_ptr<VirtualJoystick>
VirtualJoystick::open(int controller, std::unique_ptr<UinputChannel> channel, std::string* error) {
    const auto fail = [&](const std::string& text) -> std::unique_ptr<VirtualJoystick> {
        if (error != nullptr) {
            *error = text;
        }
        return nullptr;
    };
    if (controller < kMinController || controller > kMaxController) {
        return fail("There is no virtual joystick controller " + std::to_string(controller) +
                    " (1 to 17).");
    }
    if (!channel) {
        return fail("No uinput channel.");
    }
    const auto failed = [&](int code) {
        return fail("Cannot create the virtual joystick: " + std::generic_category().message(code) +
                    ".");
    };

    int code = channel->enable(UI_SET_EVBIT, EV_ABS);
    // code carries the first error through all the steps: once it is not 0, each later step is
    // skipped and the error reaches failed below.
    for (std::size_t a = 0; code == 0 && a < kJoystickAxes.size(); ++a) {
        code = channel->enable(UI_SET_ABSBIT, kJoystickAxes[a]);
        if (code == 0) {
            uinput_abs_setup abs{};
            abs.code = static_cast<decltype(abs.code)>(kJoystickAxes[a]);
            abs.absinfo.minimum = JoystickPacket::kMinAxis;
            abs.absinfo.maximum = JoystickPacket::kMaxAxis;
            // The axis starts centred: (1 + 32767 + 1) / 2 = 16384.
            abs.absinfo.value = (JoystickPacket::kMinAxis + JoystickPacket::kMaxAxis + 1) / 2;
            code = channel->setupAbs(abs);
        }
    }
    if (code == 0) {
        code = channel->enable(UI_SET_EVBIT, EV_KEY);
    }
    for (int b = 0; code == 0 && b < JoystickPacket::kDigitalCount; ++b) {
        code = channel->enable(UI_SET_KEYBIT, BTN_TRIGGER + b);
    }
    if (code == 0) {
        uinput_setup setup{};
        setup.id.bustype = BUS_VIRTUAL;
        setup.id.vendor = 0x4B56; // "KV"
        // Gives each controller its own product id: 0x4A01 for controller 1, 0x4A11 for controller
        // 17.
        setup.id.product = static_cast<std::uint16_t>(0x4A00 + controller);
        setup.id.version = 1;
        // setup starts zeroed and the last byte is never copied over, so the name stays
        // terminated.
        std::strncpy(setup.name, deviceName(controller).c_str(), UINPUT_MAX_NAME_SIZE - 1);
        code = channel->create(setup);
    }
    if (code != 0) {
        return failed(code);
    }
    return std::unique_ptr<VirtualJoystick>(new VirtualJoystick(controller, std::move(channel)));
}

int VirtualJoystick::write(const JoystickPacket& packet) {
    for (int a = 0; a < JoystickPacket::kAnalogCount; ++a) {
        // The value goes out as the packet holds it, with no clamping to the declared range.
        // events_ is reused by each call, so calls on one joystick must not overlap.
        events_[static_cast<std::size_t>(a)] =
            inputEvent(EV_ABS, kJoystickAxes[static_cast<std::size_t>(a)], packet.analog(a));
    }
    events_.back() = inputEvent(EV_SYN, SYN_REPORT, 0);
    return channel_->write(events_.data(), events_.size());
}

} // namespace platform
