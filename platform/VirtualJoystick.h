#pragma once

// The virtual joystick: a six-axis device that games see as a joystick, fed one 36-byte state
// packet per output pass. On Linux it is a uinput device "Kelvane Virtual Joystick %d" (one
// per controller number) with the absolute axes ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ
// for Yaw, Pitch, Roll, X, Y, Z, each 1..32767, and six buttons for the packet's digital
// values (always released), so that SDL, Wine and udev class it as a joystick.

#include "platform/Uinput.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// The state packet, little-endian and packed: signature "CATS" (0x53544143), the number of
// analog values (6), six int32 analog values at offset 5 (not 4-byte aligned), the number of
// digital values (6) and six digital bytes, always 0. Only the analog values change.
class JoystickPacket {
public:
    static constexpr std::size_t kSize = 36;
    static constexpr int kAnalogCount = 6;
    static constexpr int kDigitalCount = 6;
    static constexpr std::uint32_t kSignature = 0x53544143;
    static constexpr std::int32_t kMinAxis = 1;
    static constexpr std::int32_t kMaxAxis = 32767;

    JoystickPacket();

    void setAnalog(int index, std::int32_t value);
    std::int32_t analog(int index) const;
    std::uint8_t digital(int index) const { return bytes_[kDigitalOffset + index]; }
    const std::array<std::uint8_t, kSize>& bytes() const { return bytes_; }

private:
    static constexpr std::size_t kAnalogOffset = 5;
    static constexpr std::size_t kDigitalCountOffset = kAnalogOffset + 4 * kAnalogCount; // 29
    static constexpr std::size_t kDigitalOffset = kDigitalCountOffset + 1;               // 30

    std::array<std::uint8_t, kSize> bytes_{};
};

// What the joystick output writes to. write returns 0, or the system's error code.
class JoystickDevice {
public:
    virtual ~JoystickDevice() = default;
    virtual int write(const JoystickPacket& packet) = 0;
};

class VirtualJoystick final : public JoystickDevice {
public:
    static constexpr int kMinController = 1;
    static constexpr int kMaxController = 17;

    // Creates the device of controller 1..17 through /dev/uinput. On failure returns nullptr
    // with the reason in `error` (when given).
    static std::unique_ptr<VirtualJoystick> open(int controller, std::string* error = nullptr);
    // The same over a given channel (tests pass a fake).
    static std::unique_ptr<VirtualJoystick>
    open(int controller, std::unique_ptr<UinputChannel> channel, std::string* error = nullptr);

    // "Kelvane Virtual Joystick %d".
    static std::string deviceName(int controller);

    int controller() const { return controller_; }

    // The six analog values as ABS_X .. ABS_RZ, then one SYN_REPORT, in one write.
    // Allocates nothing. Called by the output worker.
    int write(const JoystickPacket& packet) override;

private:
    VirtualJoystick(int controller, std::unique_ptr<UinputChannel> channel)
        : controller_(controller), channel_(std::move(channel)) {}

    int controller_;
    std::unique_ptr<UinputChannel> channel_;
    std::array<input_event, JoystickPacket::kAnalogCount + 1> events_{};
};

// The absolute axes in axis order (Yaw, Pitch, Roll, X, Y, Z).
inline constexpr std::array<int, JoystickPacket::kAnalogCount> kJoystickAxes{
    ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ};

} // namespace platform
