#include "engine/Hotkeys.h"

#include "platform/Beep.h"
#include "platform/Clock.h"
#include "platform/Keys.h"

#include <limits>
#include <utility>

namespace engine {

namespace {

namespace keys = platform::keys;

bool isDown(std::uint8_t byte) {
    return (byte & keys::kKeyDown) != 0;
}

// Counters grow while a key stays up; they stop at the largest value instead of wrapping.
void countUp(std::int32_t& ticks) {
    if (ticks < std::numeric_limits<std::int32_t>::max()) {
        ++ticks;
    }
}

// The slots in the order their actions run: centre, pause, stable smoothing, raw smoothing,
// the six axes, the five outputs.
constexpr int kActionOrder[] = {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

} // namespace

Hotkeys::Hotkeys(TProfile& profile, HotkeyActions& actions, platform::InputPoller* poller,
                 TickSource clock)
    : profile_(profile), actions_(actions), poller_(poller), clock_(std::move(clock)) {
    // A key already down at the first tick then reads as a double tap.
    ticksSinceDown_.fill(1);
}

void Hotkeys::ManageKeyPress() {
    if (applyPending_ && platform::Clock::tickDiff(clock_(), applyDue_) >= 0) {
        ApplyHotKeys();
    }
    if (poller_ == nullptr) {
        return;
    }

    std::array<bool, kSlotCount> down{};
    readKeys(down);

    // Every slot but the pause key: up for one or two ticks, then down again, switches the
    // slot between toggle and hold.
    for (int slot = Hotkey::Centre; slot < kSlotCount; ++slot) {
        const auto i = static_cast<std::size_t>(slot);
        if (down[i] && ticksSinceDown_[i] > 0 && ticksSinceDown_[i] < 3) {
            down[i] = false;
            doubleTap(slot);
        }
    }

    if (ticksSinceDoubleTap_ > 3) {
        runActions(down);
    }

    for (std::size_t i = 0; i < down.size(); ++i) {
        if (down[i]) {
            ticksSinceDown_[i] = 0;
        } else {
            countUp(ticksSinceDown_[i]);
        }
    }
    countUp(ticksSinceDoubleTap_);
}

void Hotkeys::readKeys(std::array<bool, kSlotCount>& down) {
    // A failed read leaves every key up.
    platform::InputState state;
    poller_->poll(state);
    state.keys[0] = 0; // the byte of "no key"

    const auto& k = state.keys;
    const bool shift = isDown(k[keys::kStateLeftShift]) || isDown(k[keys::kStateRightShift]);
    const bool ctrl = isDown(k[keys::kStateLeftCtrl]) || isDown(k[keys::kStateRightCtrl]);
    const bool alt = isDown(k[keys::kStateLeftAlt]) || isDown(k[keys::kStateRightAlt]);
    for (std::size_t i = 0; i < down.size(); ++i) {
        const std::uint8_t mods = modifiers_[i];
        // The modifiers must match exactly: a hotkey without one does not fire while Ctrl,
        // Shift or Alt is held.
        down[i] = isDown(k[keys::stateIndex(static_cast<std::uint8_t>(keyCodes_[i]))]) &&
                  shift == ((mods & kModShift) != 0) && alt == ((mods & kModAlt) != 0) &&
                  ctrl == ((mods & kModCtrl) != 0);
    }
    if (isDown(state.mouseButtons[platform::kMouseMiddle]) && profile_.MiddleMouse) {
        down[Hotkey::Centre] = true;
    }
}

void Hotkeys::doubleTap(int slot) {
    const auto i = static_cast<std::size_t>(slot);
    toggling_ = true;
    const bool hold = !profile_.getHotkeyHold(slot);
    setHold(slot, hold);
    actions_.showHold(slot, hold);
    toggling_ = false;
    ticksSinceDoubleTap_ = 0;
    ticksSinceDown_[i] = 8;
    if (profile_.getHotkeyBeep(slot)) {
        platform::beep();
    }
}

void Hotkeys::runActions(const std::array<bool, kSlotCount>& down) {
    for (const int slot : kActionOrder) {
        const auto i = static_cast<std::size_t>(slot);
        const bool downEdge = down[i] && ticksSinceDown_[i] > 0;
        // The pause key has no hold mode: it acts on presses only.
        const bool upEdge = slot != Hotkey::PauseTracking && profile_.getHotkeyHold(slot) &&
                            !down[i] && ticksSinceDown_[i] == 0;
        if (!downEdge && !upEdge) {
            continue;
        }
        if (downEdge && profile_.getHotkeyBeep(slot)) {
            platform::beep();
        }
        switch (slot) {
        case Hotkey::Centre:
            actions_.centre();
            break;
        case Hotkey::PauseTracking:
            actions_.pauseOrResume();
            break;
        case Hotkey::SmoothStable:
            actions_.toggleSmoothStable();
            break;
        case Hotkey::SmoothRaw:
            actions_.toggleSmoothRaw();
            break;
        default:
            toggling_ = true;
            actions_.toggleSwitch(slot);
            toggling_ = false;
            break;
        }
    }
}

void Hotkeys::HotKeyChange() {
    keyCodes_.fill(0);
    applyPending_ = true;
    applyDue_ = clock_() + kApplyDelayMs;
}

void Hotkeys::ApplyHotKeys() {
    applyPending_ = false;
    actions_.focusAwayFromFields();
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const auto i = static_cast<std::size_t>(slot);
        const std::uint16_t shortcut = actions_.fieldShortcut(slot);
        std::string text = keys::shortcutToText(shortcut);
        keyCodes_[i] = text.empty() ? 0 : keys::virtualKeyOf(shortcut);
        modifiers_[i] = text.empty()
                            ? 0
                            : static_cast<std::uint8_t>(
                                  ((shortcut & keys::kShortcutShift) != 0 ? kModShift : 0) |
                                  ((shortcut & keys::kShortcutAlt) != 0 ? kModAlt : 0) |
                                  ((shortcut & keys::kShortcutCtrl) != 0 ? kModCtrl : 0));
        profile_.setHotkey(slot, std::move(text));
    }
    actions_.profileModified();
}

void Hotkeys::setBeep(int slot, bool beep) {
    profile_.setHotkeyBeep(slot, beep);
    if (!toggling_) {
        actions_.profileModified();
    }
}

void Hotkeys::setHold(int slot, bool hold) {
    profile_.setHotkeyHold(slot, hold);
    // Switching between the modes leaves the function off, so that in hold mode it is on
    // exactly while the key is down.
    actions_.switchOff(slot);
    if (!toggling_) {
        actions_.profileModified();
    }
}

} // namespace engine
