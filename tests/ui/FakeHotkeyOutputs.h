#pragma once

// The recording HotkeyOutputPort of FakeEngine, with a command list of its own (the engine's
// list keeps the apply orders); the joystick's controllers and the SimConnect library are
// what a test sets.

#include "ui/HotkeyOutputPort.h"

#include <set>
#include <string>
#include <vector>

class FakeHotkeyOutputs final : public ui::HotkeyOutputPort {
public:
    explicit FakeHotkeyOutputs(TProfile& profile) : profile_(profile) {}

    std::vector<std::string> commands; // in call order

    // The controllers that exist; the others fail to open with `openError`.
    std::set<int> controllers{1, 2, 3};
    std::string openError = "/dev/uinput: Permission denied";
    std::string injector = "Mouse and keys through XTest";
    bool simConnectLibrary = true;

    TProfile& hotkeyProfile() override { return profile_; }
    void centreHotkey() override { record("centreHotkey"); }
    void toggleSmoothStable() override { record("toggleSmoothStable"); }
    void toggleSmoothRaw() override { record("toggleSmoothRaw"); }
    void centringOff() override { record("centringOff"); }
    void smoothStableOff() override { record("smoothStableOff"); }
    void smoothRawOff() override { record("smoothRawOff"); }

    bool openJoystick(int controller) override {
        record("openJoystick(" + std::to_string(controller) + ")");
        return controllers.count(controller) != 0;
    }
    std::string joystickOpenError() const override { return openError; }
    std::string injectorDescription() const override { return injector; }
    void clearKeyMap() override { record("clearKeyMap"); }
    void applyKeyOutputs() override { record("applyKeyOutputs"); }
    bool simConnectAvailable() override { return simConnectLibrary; }
    void setSimConnectOutput(bool on) override {
        const bool connected = on && simConnectLibrary;
        record(connected ? "setSimConnectOutput(1)" : "setSimConnectOutput(0)");
        profile_.SetOutput(OutputSwitch::SimConnect, connected);
    }

private:
    void record(std::string command) { commands.push_back(std::move(command)); }

    TProfile& profile_;
};
