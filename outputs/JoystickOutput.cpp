/*
 * Turns axis samples into joystick positions and writes one packet per pass, while another thread
 * may swap the device underneath. openController gets a device from the factory and hands it to
 * replaceDevice, which publishes the raw pointer in device_ and destroys the old device only after
 * the worker has let go of it. run brackets its use of that pointer with writing_. After a failed
 * write, failed_ keeps run from writing until idle or openController clears it.
 */
#include "outputs/JoystickOutput.h"

#include "tracking/Response.h"

#include <cerrno>
#include <cmath>
#include <numbers>
#include <system_error>
#include <thread>

JoystickOutput::JoystickOutput(Curves curves, FailureHandler onFailure, DeviceFactory factory)
    : curves_(curves), onFailure_(std::move(onFailure)), factory_(std::move(factory)) {
    if (!factory_) {
        factory_ = [](int controller, std::string& error) {
            return std::unique_ptr<platform::JoystickDevice>(
                platform::VirtualJoystick::open(controller, &error));
        };
    }
}

JoystickOutput::~JoystickOutput() {
    closeDevice();
}

bool JoystickOutput::openController(int controller) {
    if (owned_ && controller == openController_) {
        failed_.store(false);
        return true;
    }
    std::string error;
    std::unique_ptr<platform::JoystickDevice> device;
    if (controller >= platform::VirtualJoystick::kMinController &&
        controller <= platform::VirtualJoystick::kMaxController) {
        device = factory_(controller, error);
    } else {
        error = "There is no virtual joystick controller " + std::to_string(controller) + ".";
    }
    const bool opened = device != nullptr;
    // A failed open passes null here, so the previous device is closed as well and openController_
    // falls to 0.
    replaceDevice(std::move(device));
    openController_ = opened ? controller : 0;
    openError_ = opened ? std::string() : error;
    failed_.store(false);
    return opened;
}

void JoystickOutput::closeDevice() {
    replaceDevice(nullptr);
    openController_ = 0;
}

void JoystickOutput::replaceDevice(std::unique_ptr<platform::JoystickDevice> device) {
    device_.exchange(device.get(), std::memory_order_seq_cst);
    // A pass that loaded the old pointer set writing_ before loading it: once writing_ reads
    // false after the exchange, no write through the old device is left (a write is a few
    // microseconds, so the wait is short).
    while (writing_.load(std::memory_order_seq_cst)) {
        std::this_thread::yield();
    }
    // The assignment destroys the old device, so it has to come after the wait above.
    owned_ = std::move(device);
}

bool JoystickOutput::isDeviceOpen() const {
    return device_.load(std::memory_order_relaxed) != nullptr;
}

std::int32_t JoystickOutput::axisValue(float sample, float scale) {
    constexpr long double kPi = std::numbers::pi_v<long double>;
    // With the default scale 16383/pi, a sample of 8191.5 gives 32767 x 0.75 = 24575.25, stored as
    // 24575. Sample 0 gives 16383.5, a tie that goes to the even 16384.
    const long double v = 32767.0L * (0.5L + static_cast<long double>(sample) /
                                                 (2.0L * kPi * static_cast<long double>(scale)));
    // A zero sample over a zero scale ends up here; NaN would pass both range checks below and
    // reach lrint, so it takes the centre value instead.
    if (std::isnan(v)) {
        return 16384;
    }
    if (v <= platform::JoystickPacket::kMinAxis) {
        return platform::JoystickPacket::kMinAxis;
    }
    if (v >= platform::JoystickPacket::kMaxAxis) {
        return platform::JoystickPacket::kMaxAxis;
    }
    return static_cast<std::int32_t>(std::lrint(v)); // to nearest, ties to even
}

std::string JoystickOutput::failureMessage(int errorCode) {
    // The device is gone (the Windows driver's "file not found"; uinput's "no device").
    if (errorCode == ENOENT || errorCode == ENODEV) {
        return "PPJoy device deleted. Exiting read loop.";
    }
    return "Error sending PPJoy data. " + std::generic_category().message(errorCode);
}

void JoystickOutput::run(const OutputPassContext& context) {
    // Must precede the load of device_, both sequentially consistent: with a weaker order
    // replaceDevice could read writing_ as false while this pass still picks up the old pointer.
    writing_.store(true, std::memory_order_seq_cst);
    platform::JoystickDevice* device = device_.load(std::memory_order_seq_cst);
    if (device != nullptr && !failed_.load(std::memory_order_relaxed)) {
        for (int a = 0; a < kAxisCount; ++a) {
            const ResponseCurve* curve = curves_[static_cast<std::size_t>(a)];
            const float scale = curve != nullptr ? curve->getScale() : ResponseCurve::kDefaultScale;
            packet_.setAnalog(a, axisValue(context.sample(a), scale));
        }
        if (const int code = device->write(packet_); code != 0) {
            // Set before the handler runs, so later passes stay quiet. writing_ is still true
            // during the call: a handler that waited for a thread inside replaceDevice would
            // deadlock with it.
            failed_.store(true, std::memory_order_relaxed);
            if (onFailure_) {
                onFailure_(JoystickFailure{code, failureMessage(code)});
            }
        }
    }
    writing_.store(false, std::memory_order_release);
}

void JoystickOutput::idle(const OutputPassContext&) {
    // The switch is off or no device is open: a failure has been dealt with.
    failed_.store(false, std::memory_order_relaxed);
}
