/*
 * Ties the hotkey logic in engine::Hotkeys to the window's pages and to the engine port. Edits of
 * the key fields and of the beep and hold boxes go in through signal connections. What a pressed
 * hotkey should do comes back through the HotkeyActions calls, which either go to the port or
 * operate the same check boxes the user clicks, so one handler serves both ways. The constructor
 * builds and connects all this, and Start() reports input problems afterwards.
 */
#include "ui/KelvaneHotkeys.h"

#include "engine/EngineControl.h"
#include "platform/Clock.h"
#include "ui/HotKeyEdit.h"
#include "ui/Kelvane_fm.h"
#include "ui/KeysPage.h"
#include "ui/OutputPage.h"
#include "ui/ProfilePage.h"
#include "ui_Kelvane_fm.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QSignalBlocker>
#include <QStackedWidget>

namespace ui {

// The window's engine must exist by now, since port_ is bound to it here, and so must the keys
// page whose fields are connected below.
TWindowHotkeys::TWindowHotkeys(TfmKelvane& window)
    : window_(window), port_(*window.engine_),
      input_(window.options_.makeInputPoller ? window.options_.makeInputPoller()
                                             : platform::createInputPoller()) {
    engine::Hotkeys::TickSource clock = window.options_.tickCount;
    if (!clock) {
        clock = platform::Clock::tickCount;
    }
    engine::HotkeyActions& actions = *this;
    // The hotkeys get a bare pointer to the poller; input_ keeps the ownership and must hold on to
    // it while they use it.
    hotkeys_ = std::make_unique<engine::Hotkeys>(port_.hotkeyProfile(), actions,
                                                 input_.poller.get(), std::move(clock));

    for (int slot = 0; slot < kHotkeyControlCount; ++slot) {
        connect(window.keysPage_->hotkeys()[slot], &THotKeyEdit::changed, this,
                [this] { hotkeys_->HotKeyChange(); });
        // cbKeyBeepClick and cbKeyHoldClick: user clicks only, not the profile's filling.
        connect(window.keysPage_->beeps()[slot], &QCheckBox::clicked, this,
                [this, slot](bool on) { hotkeys_->setBeep(slot, on); });
        connect(window.keysPage_->holds()[slot], &QCheckBox::clicked, this,
                [this, slot](bool on) { hotkeys_->setHold(slot, on); });
    }
    connect(&window, &TfmKelvane::applyHotkeys, this, [this] { hotkeys_->ApplyHotKeys(); });

    // What the user can do when hotkeys will not see every key (Wayland without evdev).
    notice_ = new QLabel(window.form_->tsKeys);
    notice_->setObjectName(QStringLiteral("laInputNotice"));
    notice_->setWordWrap(true);
    notice_->hide();
    window.form_->tsKeys->layout()->addWidget(notice_);
}

TWindowHotkeys::~TWindowHotkeys() = default;

void TWindowHotkeys::Start() {
    if (!input_.error.empty()) {
        window_.dialogs_->message(&window_, QString::fromStdString(input_.error));
    }
    if (!input_.notice.empty()) {
        notice_->setText(QString::fromStdString(input_.notice));
        notice_->show();
    }
}

void TWindowHotkeys::centre() {
    port_.centreHotkeyToggle();
}

void TWindowHotkeys::pauseOrResume() {
    // Qt's event loop does not support exceptions passing through it, so a failure ends here as a
    // message.
    try {
        window_.engine_->pauseResume();
    } catch (const std::exception& e) {
        window_.showError(QString::fromStdString(e.what()));
    }
}

void TWindowHotkeys::toggleSmoothStable() {
    port_.toggleSmoothStable();
}

void TWindowHotkeys::toggleSmoothRaw() {
    port_.toggleSmoothRaw();
}

// Finds the check box a slot stands for. Axis slots are consecutive, so Hotkey::AxisYaw + 2 is box
// 2 of the profile page. Slots without a box, such as Hotkey::Centre, give nullptr, which both
// callers test.
QCheckBox* TWindowHotkeys::switchBox(int slot) const {
    if (slot >= Hotkey::AxisYaw && slot < Hotkey::AxisYaw + kAxisCount) {
        return window_.profilePage_->axisBoxes()[slot - Hotkey::AxisYaw];
    }
    switch (slot) {
    case Hotkey::Mouse:
        return window_.outputPage_->outputBoxes()[OutputSwitch::Mouse];
    case Hotkey::Joystick:
        return window_.outputPage_->outputBoxes()[OutputSwitch::PPJoy];
    case Hotkey::SixDOF:
        return window_.outputPage_->outputBoxes()[OutputSwitch::TIR];
    case Hotkey::SimConnect:
        return window_.outputPage_->outputBoxes()[OutputSwitch::SimConnect];
    case Hotkey::Keymap:
        return window_.outputPage_->outputBoxes()[OutputSwitch::Keys];
    default:
        return nullptr;
    }
}

void TWindowHotkeys::toggleSwitch(int slot) {
    // As a click: the box's own handler changes the profile; a greyed box (no SimConnect
    // library, no joystick, the demo's mouse) does not move.
    if (QCheckBox* box = switchBox(slot)) {
        box->click();
    }
}

// Centring and the two smoothing modes have no check box and go to the port; the other slots are
// switched off through their box, if they have one.
void TWindowHotkeys::switchOff(int slot) {
    switch (slot) {
    case Hotkey::Centre:
        port_.centringOff();
        return;
    case Hotkey::SmoothStable:
        port_.smoothStableOff();
        return;
    case Hotkey::SmoothRaw:
        port_.smoothRawOff();
        return;
    default:
        break;
    }
    // Unlike click(), setChecked() also changes a greyed box. A box that is already off is left
    // alone.
    if (QCheckBox* box = switchBox(slot); box != nullptr && box->isChecked()) {
        box->setChecked(false); // runs the box's handler
    }
}

void TWindowHotkeys::showHold(int slot, bool hold) {
    // Blocks the box's signals for the rest of this function, so showing the state does not look
    // like a change to its listeners.
    const QSignalBlocker blocker(window_.keysPage_->holds()[slot]);
    window_.keysPage_->holds()[slot]->setChecked(hold);
}

std::uint16_t TWindowHotkeys::fieldShortcut(int slot) {
    return window_.keysPage_->hotkeys()[slot]->shortcut();
}

void TWindowHotkeys::focusAwayFromFields() {
    // Moving the focus matters while the window can be seen; a hidden one is left as it is.
    if (window_.isVisible()) {
        window_.form_->PageControl1->setFocus();
    }
}

void TWindowHotkeys::profileModified() {
    window_.MarkProfileModified();
}

bool TWindowHotkeys::applicationHasFocus() {
    return !window_.LostActivation();
}

void TWindowHotkeys::minimise() {
    // The minimising is posted, so this returns before the window has changed.
    window_.postMinimize();
}

} // namespace ui
