#pragma once

// WindowOutputs: the main window's side of the virtual joystick, mouse, key, FSUIPC and
// SimConnect outputs on the Output page: the controller number opening the joystick (with
// what the user can do when it cannot be opened), the joystick's write failures, the
// synthetic input in use, the twelve key-output fields with their apply delay
// (KeyOutputChange, ApplyKeyOutputs), and the SimConnect box following the library and the
// profile. User-interface thread only.

#include "ui/PageContext.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <string>

class QLabel;

class EngineControl;

namespace ui {

class OutputPage;

class WindowOutputs final : public QObject {
public:
    // The key fields' apply delay: 1.5 s after the last change.
    static constexpr std::uint32_t kKeyOutputDelayMs = 1500;
    // Hint of `imPPJoy` when the controller cannot be opened.
    static constexpr const char* kJoystickNotFound = "PPJoy virtual joystick not found.";

    // Connects the Output page; the engine has started. `clock` (ms) times the key fields'
    // apply delay; empty: the tick count.
    WindowOutputs(PageContext& context, OutputPage& page, std::function<std::uint32_t()> clock);

    // Start-up: the synthetic input's description; without SimConnect.so the SimConnect box
    // greyed and its output off.
    void start();
    // The key timer's tick: applies the key fields once their delay has passed.
    void tick();
    // The end of cbOutputClick, and the output boxes filled from a profile: the SimConnect
    // connection follows its switch while its box is enabled.
    void outputBoxClicked();
    void outputBoxesApplied();
    // A joystick write failed (`text` is the box's): beep, the joystick output off, the box.
    void joystickFailed(const std::string& text);

    // The handlers of the design.
    void udPPJoyControllerOpen(int controller);
    void KeyOutputChange();
    void ApplyKeyOutputs();
    bool keyOutputsPending() const { return keyOutputsPending_; }

private:
    void followSimConnect();

    PageContext& context_;
    OutputPage& page_;
    EngineControl& port_; // the engine
    std::function<std::uint32_t()> clock_;
    QLabel* injector_;     // laInjector: the synthetic input in use
    QLabel* joystickHelp_; // laPPJoyHelp: why the joystick cannot be opened, what to do
    bool keyOutputsPending_ = false;
    std::uint32_t keyOutputsDue_ = 0;
};

} // namespace ui
