#pragma once

// The Keys page (form KelvaneKeys): the fifteen hotkey fields with their Beep and Hold boxes,
// in the profile's hotkey order. The hotkeys' actions are WindowHotkeys' (ui/WindowHotkeys.h).

#include "ui/PageContext.h"

#include <array>
#include <memory>

class QCheckBox;
class HotKeyEdit;
class TProfile;

namespace Ui {
class KelvaneKeys;
} // namespace Ui

namespace ui {

inline constexpr int kHotkeyControlCount = 15;

class KeysPage final : public WindowPage {
public:
    KeysPage(PageContext& context, QWidget* page);
    ~KeysPage() override;

    // Its part of applying a profile: texts, beeps, holds from entry 1 on (entry 0's hold is not
    // the profile's), without their handlers.
    void applyProfile(const TProfile& profile);

    // Control tables (in the profile's hotkey order).
    const std::array<HotKeyEdit*, kHotkeyControlCount>& hotkeys() const { return hotkeys_; }
    const std::array<QCheckBox*, kHotkeyControlCount>& beeps() const { return hotkeyBeeps_; }
    const std::array<QCheckBox*, kHotkeyControlCount>& holds() const { return hotkeyHolds_; }

private:
    std::unique_ptr<Ui::KelvaneKeys> form_;
    std::array<HotKeyEdit*, kHotkeyControlCount> hotkeys_{};
    std::array<QCheckBox*, kHotkeyControlCount> hotkeyBeeps_{};
    std::array<QCheckBox*, kHotkeyControlCount> hotkeyHolds_{};
};

} // namespace ui
