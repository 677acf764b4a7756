#pragma once

#include "platform/InputPoller.h"
#include "settings/Parameters.h"

#include <array>
#include <cstdint>
#include <functional>

namespace engine {

// What the hotkeys act on. The main window implements it with the engine's commands and its
// own controls. Every call comes from Hotkeys on the user-interface thread.
class HotkeyActions {
public:
    virtual ~HotkeyActions() = default;

    // Slot 1: the centring countdown 1 becomes 0; otherwise it becomes 1 and, while capture is
    // not running, the view is centred at once (centre offsets from the raw pose, smoothing
    // and samples to 0, "UpdateOutput" set, countdown 10).
    virtual void centre() = 0;
    // Slot 0: stopped, start capture (as the Start button); running, pause it; paused, resume.
    virtual void pauseOrResume() = 0;
    // Slot 2: stable smoothing on (factor "SmoothStableMultiplier") or off (factor 1).
    virtual void toggleSmoothStable() = 0;
    // Slot 3: raw smoothing on (factor 1 - "SmoothRawMultiplier" x 0.01) or off (factor 1).
    virtual void toggleSmoothRaw() = 0;
    // Slots 4..9 and 10..14: inverts the slot's axis or output check box, whose own click
    // handler changes the profile; Hotkeys::toggling() holds meanwhile.
    virtual void toggleSwitch(int slot) = 0;
    // Puts the slot's function into its off state after its hold mode changed: slot 1
    // countdown 0, slot 2 and 3 smoothing off, slots 4..14 uncheck the box.
    virtual void switchOff(int slot) = 0;
    // Shows a hold flag changed by a double tap in the slot's Hold box, without running the
    // box's handler.
    virtual void showHold(int slot, bool hold) = 0;

    // The value of the slot's hot-key field (HotKeyEdit::shortcut()).
    virtual std::uint16_t fieldShortcut(int slot) = 0;
    // Moves the keyboard focus to the main page control when the window is visible.
    virtual void focusAwayFromFields() = 0;
    // The profile-modified notification; Hotkeys does not send it while toggling().
    virtual void profileModified() = 0;
};

// The fifteen global hotkeys (slots numbered as Hotkey:: in settings/Parameters.h): the key timer's
// tick, the delayed application of edited hot-key fields and the beep and hold switches. The keys
// are polled, so they work whichever window has the focus. User-interface thread only.
class Hotkeys {
public:
    using TickSource = std::function<std::uint32_t()>; // milliseconds, wrapping

    static constexpr int kSlotCount = kHotkeyCount;
    static constexpr std::uint32_t kTickMs = 55;
    static constexpr std::uint32_t kApplyDelayMs = 1500;
    // Run-time modifier bits of a slot.
    static constexpr std::uint8_t kModShift = 1;
    static constexpr std::uint8_t kModAlt = 2;
    static constexpr std::uint8_t kModCtrl = 4;

    // Without a poller (no input device could be had) a tick only applies edited fields.
    // The profile gives the beep, hold and "MiddleMouse" flags and takes the shortcut texts.
    Hotkeys(TProfile& profile, HotkeyActions& actions, platform::InputPoller* poller,
            TickSource clock);

    // The key timer's tick, every kTickMs.
    void ManageKeyPress();
    // A hot-key field changed: every hotkey off until the fields are applied, kApplyDelayMs
    // after the last change.
    void HotKeyChange();
    // Stores the fields' shortcuts into the profile and the run-time keys. Also called
    // directly when a profile is applied to the window.
    void ApplyHotKeys();

    // The Beep and Hold boxes (cbKeyBeepClick, cbKeyHoldClick). A hold change also puts the
    // slot's function into its off state.
    void setBeep(int slot, bool beep);
    void setHold(int slot, bool hold);

    // Set while a hotkey changes a control: its handler must not mark the profile modified.
    bool toggling() const { return toggling_; }

    std::uint16_t keyCode(int slot) const { return keyCodes_[static_cast<std::size_t>(slot)]; }
    std::uint8_t modifiers(int slot) const { return modifiers_[static_cast<std::size_t>(slot)]; }
    bool applyPending() const { return applyPending_; }

private:
    void readKeys(std::array<bool, kSlotCount>& down);
    void doubleTap(int slot);
    void runActions(const std::array<bool, kSlotCount>& down);

    TProfile& profile_;
    HotkeyActions& actions_;
    platform::InputPoller* poller_;
    TickSource clock_;

    std::array<std::uint16_t, kSlotCount> keyCodes_{}; // virtual-key code, 0 = no key
    std::array<std::uint8_t, kSlotCount> modifiers_{};
    std::array<std::int32_t, kSlotCount> ticksSinceDown_{};
    std::int32_t ticksSinceDoubleTap_ = 0;
    bool toggling_ = false;
    bool applyPending_ = false;
    std::uint32_t applyDue_ = 0;
};

} // namespace engine
