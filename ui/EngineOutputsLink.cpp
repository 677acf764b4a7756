/*
 * Carries out the window's hotkey and output commands on the engine or on its joystick, injector,
 * key output and SimConnect parts. No state is kept here, so each answer is the engine's own at
 * the time of the call.
 */
#include "ui/EngineOutputsLink.h"

#include "engine/Engine.h"

namespace ui {

TProfile& TEngineOutputsLink::hotkeyProfile() {
    return engine_.hotkeyProfile();
}

void TEngineOutputsLink::centreHotkey() {
    engine_.centreHotkeyToggle();
}

void TEngineOutputsLink::toggleSmoothStable() {
    engine_.toggleSmoothStable();
}

void TEngineOutputsLink::toggleSmoothRaw() {
    engine_.toggleSmoothRaw();
}

// Passes the wanted state itself, so unlike the two smoothing commands below it needs no look at
// the status.
void TEngineOutputsLink::centringOff() {
    engine_.centreHotkeyHold(false);
}

// The engine offers a toggle, so the status is checked first: without that, calling this with
// smoothing already off would switch it on.
void TEngineOutputsLink::smoothStableOff() {
    if (engine_.status().stableActive) {
        engine_.toggleSmoothStable();
    }
}

void TEngineOutputsLink::smoothRawOff() {
    if (engine_.status().rawActive) {
        engine_.toggleSmoothRaw();
    }
}

bool TEngineOutputsLink::openJoystick(int controller) {
    return engine_.joystick().OpenController(controller);
}

std::string TEngineOutputsLink::joystickOpenError() const {
    return engine_.joystick().openError();
}

std::string TEngineOutputsLink::injectorDescription() const {
    return engine_.injector().description();
}

void TEngineOutputsLink::clearKeyMap() {
    engine_.keys().ClearKeyMap();
}

void TEngineOutputsLink::applyKeyOutputs() {
    engine_.applyKeyOutputs();
}

bool TEngineOutputsLink::simConnectAvailable() {
    return engine_.simConnect().available();
}

void TEngineOutputsLink::setSimConnectOutput(bool on) {
    engine_.setSimConnectOutput(on);
}

} // namespace ui
