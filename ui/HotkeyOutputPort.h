#pragma once

// What the hotkeys and the Output page ask of the engine, beside EnginePort: the hotkeys'
// centre and smoothing commands and their profile, the virtual joystick's controller, the
// synthetic input in use, the key output's map and the SimConnect connection. The window
// reaches it through EnginePort::hotkeyOutputs(); TEngineOutputsLink forwards to TEngine,
// tests put a recording fake in its place.
//
// Every call comes on the user-interface thread.

#include "settings/Parameters.h"

#include <string>

namespace ui {

class HotkeyOutputPort {
public:
    virtual ~HotkeyOutputPort() = default;

    // --- Hotkeys.
    // The profile the hotkeys read and write in place: their key texts, beep and hold flags
    // and "MiddleMouse". The frame routine and the worker read none of these.
    virtual TProfile& hotkeyProfile() = 0;
    // The centre hot key: centring countdown 1 becomes 0; otherwise it becomes 1 and, while
    // capture is not running, the view is centred at once.
    virtual void centreHotkey() = 0;
    virtual void toggleSmoothStable() = 0;
    virtual void toggleSmoothRaw() = 0;
    // A hot key's function put off after its mode changed: no centring (countdown 0), stable
    // smoothing off (factor 1), raw smoothing off (factor 1.0).
    virtual void centringOff() = 0;
    virtual void smoothStableOff() = 0;
    virtual void smoothRawOff() = 0;

    // --- Outputs.
    // Opens the virtual joystick of controller 1..17 (the open one is kept when it is that
    // controller). False when it cannot be opened; joystickOpenError() says why.
    virtual bool openJoystick(int controller) = 0;
    virtual std::string joystickOpenError() const = 0;
    // Which synthetic mouse and key input is in use, or why there is none.
    virtual std::string injectorDescription() const = 0;
    // The key output's map: cleared while a key field is edited; from the profile's keys.
    virtual void clearKeyMap() = 0;
    virtual void applyKeyOutputs() = 0;
    // Whether SimConnect.so could be loaded at start-up; the SimConnect switch (connects or
    // disconnects; stays off without the library).
    virtual bool simConnectAvailable() = 0;
    virtual void setSimConnectOutput(bool on) = 0;
};

} // namespace ui
