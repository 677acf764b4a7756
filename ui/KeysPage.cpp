#include "ui/KeysPage.h"

#include "settings/Parameters.h"
#include "ui/HotKeyEdit.h"
#include "ui_KelvaneKeys.h"

namespace ui {

KeysPage::KeysPage(PageContext& context, QWidget* page)
    : WindowPage(context, page), form_(std::make_unique<Ui::KelvaneKeys>()) {
    form_->setupUi(page);
    auto* k = form_.get();
    hotkeys_ = {k->hkPause, k->hkCenter, k->hkSmoothStable, k->hkSmoothRaw,  k->hkYaw,
                k->hkPitch, k->hkRoll,   k->hkPanX,         k->hkPanY,       k->hkPanZ,
                k->hkMouse, k->hkJoy,    k->hkTIR,          k->hkSimConnect, k->hkKeyOutput};
    hotkeyBeeps_ = {k->cbPauseKeyBeep,     k->cbCenterKeyBeep,     k->cbSmoothStableKeyBeep,
                    k->cbSmoothRawKeyBeep, k->cbYawKeyBeep,        k->cbPitchKeyBeep,
                    k->cbRollKeyBeep,      k->cbPanXKeyBeep,       k->cbPanYKeyBeep,
                    k->cbPanZKeyBeep,      k->cbMouseKeyBeep,      k->cbJoyKeyBeep,
                    k->cbTIRKeyBeep,       k->cbSimConnectKeyBeep, k->cbKeyOutputKeyBeep};
    hotkeyHolds_ = {k->cbPauseKeyHold,     k->cbCenterKeyHold,     k->cbSmoothStableKeyHold,
                    k->cbSmoothRawKeyHold, k->cbYawKeyHold,        k->cbPitchKeyHold,
                    k->cbRollKeyHold,      k->cbPanXKeyHold,       k->cbPanYKeyHold,
                    k->cbPanZKeyHold,      k->cbMouseKeyHold,      k->cbJoyKeyHold,
                    k->cbTIRKeyHold,       k->cbSimConnectKeyHold, k->cbKeyOutputKeyHold};
}

KeysPage::~KeysPage() = default;

void KeysPage::applyProfile(const TProfile& profile) {
    for (int i = 0; i < kHotkeyControlCount; ++i) {
        quietly(hotkeys_[i], [&](HotKeyEdit* h) { h->setShortcutText(qs(profile.getHotkey(i))); });
        quietly(hotkeyBeeps_[i], [&](QCheckBox* c) { c->setChecked(profile.getHotkeyBeep(i)); });
        if (i >= 1) {
            quietly(hotkeyHolds_[i],
                    [&](QCheckBox* c) { c->setChecked(profile.getHotkeyHold(i)); });
        }
    }
}

} // namespace ui
