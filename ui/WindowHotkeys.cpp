/*
 * Connects the engine's hotkeys to the window. The constructor gives engine::Hotkeys this object
 * as its HotkeyActions and wires the key fields and their beep and hold boxes to it; the action
 * methods then pass on to the engine port, the output and axis check boxes or the page context.
 * Switches go through their boxes, so that the boxes' own handlers do the work. Messages about the
 * input wait until start() is called.
 */
#include "ui/WindowHotkeys.h"

#include "engine/EngineControl.h"
#include "platform/Clock.h"
#include "ui/HotKeyEdit.h"
#include "ui/Kelvane_fm.h" // Dialogs
#include "ui/KeysPage.h"
#include "ui/OutputPage.h"
#include "ui/ProfilePage.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QSignalBlocker>

namespace ui {

WindowHotkeys::WindowHotkeys(PageContext& context, KeysPage& keys, ProfilePage& profile,
                             OutputPage& outputs, platform::InputPollerChoice input,
                             engine::Hotkeys::TickSource clock)
    : context_(context), keys_(keys), profile_(profile), outputs_(outputs), port_(*context.engine),
      input_(std::move(input)) {
    // An empty clock means the platform's tick count; a caller can pass its own to control time.
    if (!clock) {
        clock = platform::Clock::tickCount;
    }
    engine::HotkeyActions& actions = *this;
    // The poller goes in as a plain pointer and stays owned by input_, so it must live as long as
    // hotkeys_ uses it.
    hotkeys_ = std::make_unique<engine::Hotkeys>(port_.hotkeyProfile(), actions,
                                                 input_.poller.get(), std::move(clock));

    for (int slot = 0; slot < kHotkeyControlCount; ++slot) {
        connect(keys.hotkeys()[slot], &HotKeyEdit::changed, this,
                [this] { hotkeys_->HotKeyChange(); });
        // cbKeyBeepClick and cbKeyHoldClick: user clicks only, not the profile's filling.
        connect(keys.beeps()[slot], &QCheckBox::clicked, this,
                [this, slot](bool on) { hotkeys_->setBeep(slot, on); });
        connect(keys.holds()[slot], &QCheckBox::clicked, this,
                [this, slot](bool on) { hotkeys_->setHold(slot, on); });
    }

    // What the user can do when hotkeys will not see every key (Wayland without evdev).
    notice_ = new QLabel(keys.page());
    notice_->setObjectName(QStringLiteral("laInputNotice"));
    notice_->setWordWrap(true);
    notice_->hide();
    keys.page()->layout()->addWidget(notice_);
}

WindowHotkeys::~WindowHotkeys() = default;

void WindowHotkeys::start() {
    // Error and notice are independent: the error opens a message, the notice stays on the keys
    // page.
    if (!input_.error.empty()) {
        context_.dialogs->message(context_.window, QString::fromStdString(input_.error));
    }
    if (!input_.notice.empty()) {
        notice_->setText(QString::fromStdString(input_.notice));
        notice_->show();
    }
}

void WindowHotkeys::centre() {
    port_.centreHotkeyToggle();
}

void WindowHotkeys::pauseOrResume() {
    // A std::exception from the engine ends here as an error dialog instead of passing into the
    // caller.
    try {
        port_.pauseResume();
    } catch (const std::exception& e) {
        context_.dialogs->error(context_.window, QString::fromStdString(e.what()));
    }
}

void WindowHotkeys::toggleSmoothStable() {
    port_.toggleSmoothStable();
}

void WindowHotkeys::toggleSmoothRaw() {
    port_.toggleSmoothRaw();
}

QCheckBox* WindowHotkeys::switchBox(int slot) const {
    // Axis slots must be consecutive and in the order of axisBoxes(): AxisYaw gives box 0, AxisYaw
    // + 1 box 1.
    if (slot >= Hotkey::AxisYaw && slot < Hotkey::AxisYaw + kAxisCount) {
        return profile_.axisBoxes()[slot - Hotkey::AxisYaw];
    }
    switch (slot) {
    case Hotkey::Mouse:
        return outputs_.outputBoxes()[OutputSwitch::Mouse];
    case Hotkey::Joystick:
        return outputs_.outputBoxes()[OutputSwitch::PPJoy];
    case Hotkey::SixDOF:
        return outputs_.outputBoxes()[OutputSwitch::TIR];
    case Hotkey::SimConnect:
        return outputs_.outputBoxes()[OutputSwitch::SimConnect];
    case Hotkey::Keymap:
        return outputs_.outputBoxes()[OutputSwitch::Keys];
    default:
        // Slots without a check box give null, and both callers test for it.
        return nullptr;
    }
}

void WindowHotkeys::toggleSwitch(int slot) {
    // As a click: the box's own handler changes the profile; a greyed box (no SimConnect
    // library, no joystick, the demo's mouse) does not move.
    if (QCheckBox* box = switchBox(slot)) {
        box->click();
    }
}

void WindowHotkeys::switchOff(int slot) {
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
    // The slots handled above end in the engine port. Here only a checked box changes; unlike
    // click(), setChecked() also works on a greyed box.
    if (QCheckBox* box = switchBox(slot); box != nullptr && box->isChecked()) {
        box->setChecked(false); // runs the box's handler
    }
}

void WindowHotkeys::showHold(int slot, bool hold) {
    // Shows the state without signals, so that no handler takes it for a user's change.
    const QSignalBlocker blocker(keys_.holds()[slot]);
    keys_.holds()[slot]->setChecked(hold);
}

std::uint16_t WindowHotkeys::fieldShortcut(int slot) {
    // Reads the field at each call, so no copy here can fall behind it.
    return keys_.hotkeys()[slot]->shortcut();
}

void WindowHotkeys::focusAwayFromFields() {
    context_.focusAwayFromFields();
}

void WindowHotkeys::profileModified() {
    context_.profileModified();
}

} // namespace ui
