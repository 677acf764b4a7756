#pragma once

// The virtual joystick stage: each pass maps the six output values onto the joystick's axes
// (1..32767, centre 16384) and writes one state packet to the open device.
//
// Threads: openController and closeDevice run on the user-interface thread; run and idle on
// the output worker. The device pointer is atomic; a replaced device is destroyed only once
// no write through it can still be under way. A failed write is reported once through the
// failure handler, on the worker, which must only post it on (to a message box on the
// user-interface thread) and return; the stage then writes nothing until the pass has seen
// the switch off (the user's unchecking) or a device is opened, and resumes on the same
// device when the switch is on again.

#include "outputs/OutputPass.h"
#include "platform/VirtualJoystick.h"
#include "settings/Types.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ResponseCurve;

struct JoystickFailure {
    int errorCode = 0;   // the system's error code (errno)
    std::string message; // the error box's text
};

class JoystickOutput final : public JoystickOutputStage {
public:
    // The axes' response curves, whose Scale converts output units back to radians; a null
    // entry uses the default scale 16383/pi.
    using Curves = std::array<const ResponseCurve*, kAxisCount>;
    using FailureHandler = std::function<void(const JoystickFailure&)>;
    // Creates the device of a controller number, or returns nullptr with the reason.
    using DeviceFactory = std::function<std::unique_ptr<platform::JoystickDevice>(
        int controller, std::string& error)>;

    // An empty factory opens platform::VirtualJoystick devices.
    JoystickOutput(Curves curves, FailureHandler onFailure, DeviceFactory factory = {});
    ~JoystickOutput() override;
    JoystickOutput(const JoystickOutput&) = delete;
    JoystickOutput& operator=(const JoystickOutput&) = delete;

    // The device of controller 1..17 replaces the open one (kept when it is that controller
    // already: a game would otherwise see its joystick unplugged). False when it cannot be
    // opened: no device is open afterwards and openError() says why. User-interface thread.
    bool openController(int controller);
    void closeDevice();
    int openController() const { return openController_; } // 0 when none
    const std::string& openError() const { return openError_; }

    bool isDeviceOpen() const override;
    void run(const OutputPassContext& context) override;
    void idle(const OutputPassContext& context) override;

    // 32767 x (1/2 + s / (2 pi Scale)) in extended precision: the curve's output angle
    // s / Scale mapped from -pi..pi onto 0..32767, rounded half to even, held in 1..32767.
    static std::int32_t axisValue(float sample, float scale);
    // The failure box's text for a system error code.
    static std::string failureMessage(int errorCode);

    // The packet of the latest write (output worker; tests once it has stopped).
    const platform::JoystickPacket& packet() const { return packet_; }

private:
    void replaceDevice(std::unique_ptr<platform::JoystickDevice> device);

    Curves curves_;
    FailureHandler onFailure_;
    DeviceFactory factory_;

    // User-interface thread.
    std::unique_ptr<platform::JoystickDevice> owned_;
    int openController_ = 0;
    std::string openError_;

    // Shared: device_ written by the user-interface thread, read by the worker; writing_ set
    // by the worker around its use of device_; failed_ written by both.
    std::atomic<platform::JoystickDevice*> device_{nullptr};
    std::atomic<bool> writing_{false};
    std::atomic<bool> failed_{false};

    // Output worker.
    platform::JoystickPacket packet_;
};
