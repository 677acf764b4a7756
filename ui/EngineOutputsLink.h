/*
 * Gives the hotkey and output commands a narrow interface to the engine, so that their callers
 * need not know TEngine.
 */
#pragma once

// TEngineOutputsLink: the window's HotkeyOutputPort on the real TEngine (after its Start).

#include "ui/HotkeyOutputPort.h"

class TEngine;

namespace ui {

class TEngineOutputsLink final : public HotkeyOutputPort {
public:
    explicit TEngineOutputsLink(TEngine& engine) : engine_(engine) {}

    TProfile& hotkeyProfile() override;
    void centreHotkey() override;
    void toggleSmoothStable() override;
    void toggleSmoothRaw() override;
    void centringOff() override;
    void smoothStableOff() override;
    void smoothRawOff() override;

    bool openJoystick(int controller) override;
    std::string joystickOpenError() const override;
    std::string injectorDescription() const override;
    void clearKeyMap() override;
    void applyKeyOutputs() override;
    bool simConnectAvailable() override;
    void setSimConnectOutput(bool on) override;

private:
    // Borrowed, not owned: the engine must outlive this object, which TEngineLink ensures by the
    // order of its members.
    TEngine& engine_;
};

} // namespace ui
