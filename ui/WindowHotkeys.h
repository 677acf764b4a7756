#pragma once

// WindowHotkeys: the main window's side of the global hotkeys. It owns the input poller
// chosen at start-up and engine::Hotkeys, and carries out the hotkeys' actions through the
// engine's commands and the window's controls: the Keys page's fifteen fields (HotKeyChange,
// ApplyHotKeys), their Beep and Hold boxes (cbKeyBeepClick, cbKeyHoldClick), the axis and
// output boxes the hotkeys switch, and the Wayland notice on the Keys page.
//
// The window's 55 ms key timer calls Tick (also while in the tray); idle minimising is the
// window's own (ui/Kelvane_fm.h). User-interface thread only.

#include "engine/Hotkeys.h"
#include "platform/InputPoller.h"
#include "ui/PageContext.h"

#include <QObject>
#include <memory>

class QCheckBox;
class QLabel;

class EngineControl;

namespace ui {

class KeysPage;
class OutputPage;
class ProfilePage;

class WindowHotkeys final : public QObject, private engine::HotkeyActions {
public:
    // Takes the chosen poller (none: no hotkeys) and the clock, and connects the Keys page;
    // the engine has started. The hotkeys switch the Profile page's axis boxes and the Output
    // page's output boxes.
    WindowHotkeys(PageContext& context, KeysPage& keys, ProfilePage& profile, OutputPage& outputs,
                  platform::InputPollerChoice input, engine::Hotkeys::TickSource clock);
    ~WindowHotkeys() override;

    // Start-up: "Failed to init DX keyboard" in a plain box when no poller could be had; the
    // notice on the Keys page when hotkeys will not see every key.
    void start();
    // The key timer's tick.
    void tick() { hotkeys_->ManageKeyPress(); }
    // The profile's hotkey fields and boxes were filled: they become the hotkeys.
    void ApplyHotKeys() { hotkeys_->ApplyHotKeys(); }
    // A hotkey is switching a box: its handler must not mark the profile modified.
    bool toggling() const { return hotkeys_->toggling(); }
    // False without a poller: no hotkeys and no idle minimising.
    bool inputAvailable() const { return input_.poller != nullptr; }
    engine::Hotkeys& hotkeys() { return *hotkeys_; }

private:
    // HotkeyActions
    void centre() override;
    void pauseOrResume() override;
    void toggleSmoothStable() override;
    void toggleSmoothRaw() override;
    void toggleSwitch(int slot) override;
    void switchOff(int slot) override;
    void showHold(int slot, bool hold) override;
    std::uint16_t fieldShortcut(int slot) override;
    void focusAwayFromFields() override;
    void profileModified() override;

    // The axis (slots 4..9) or output box (slots 10..14) of a slot.
    QCheckBox* switchBox(int slot) const;

    PageContext& context_;
    KeysPage& keys_;
    ProfilePage& profile_;
    OutputPage& outputs_;
    EngineControl& port_; // the engine
    platform::InputPollerChoice input_;
    std::unique_ptr<engine::Hotkeys> hotkeys_;
    QLabel* notice_; // laInputNotice, on the Keys page
};

} // namespace ui
