/*
 * Carries the output settings between the form's controls and the engine's profile, in both
 * directions. The constructor gathers controls into tables indexed by axis, output or mouse
 * channel and binds their signals to handlers. A user's change runs a handler, which reads the
 * control, writes the value through engine_->updateProfile and marks the profile modified.
 * Applying a profile runs the other way: the controls are set with their signals blocked, so
 * nothing is written back apart from the joystick controller number, whose handler is called on
 * purpose.
 */
#include "ui/OutputPage.h"

#include "engine/EngineControl.h"
#include "ui/HotKeyEdit.h"
#include "ui_KelvaneOutput.h"

namespace ui {

// The controls exist only after setupUi, so the tables are filled next, and the connections that
// go through the tables come last. The engine may still be null here; the handlers look it up when
// they run.
OutputPage::OutputPage(PageContext& context, QWidget* page)
    : WindowPage(context, page), form_(std::make_unique<Ui::KelvaneOutput>()) {
    form_->setupUi(page);
    auto* o = form_.get();
    // The position in these lists is the axis number given to the profile's getters and setters:
    // yaw 0, pitch 1, roll 2, then pan X, Y and Z as 3 to 5. A missing entry would still compile
    // and leave a null pointer for the connections below.
    tbKeyOutputThreshold_ = {o->tbKeyOutputYawThreshold,  o->tbKeyOutputPitchThreshold,
                             o->tbKeyOutputRollThreshold, o->tbKeyOutputPanXThreshold,
                             o->tbKeyOutputPanYThreshold, o->tbKeyOutputPanZThreshold};
    cbKeyOutputAutoPress_ = {o->cbKeyOutputYawAutoPress,  o->cbKeyOutputPitchAutoPress,
                             o->cbKeyOutputRollAutoPress, o->cbKeyOutputPanXAutoPress,
                             o->cbKeyOutputPanYAutoPress, o->cbKeyOutputPanZAutoPress};
    // The first index is the axis, the second the direction, 0 for Pos and 1 for Neg:
    // keyOutputKeys_[1][1] is hkKeyOutputPitchNeg and is filled from getOutputKey(1, 1).
    keyOutputKeys_ = {{{o->hkKeyOutputYawPos, o->hkKeyOutputYawNeg},
                       {o->hkKeyOutputPitchPos, o->hkKeyOutputPitchNeg},
                       {o->hkKeyOutputRollPos, o->hkKeyOutputRollNeg},
                       {o->hkKeyOutputPanXPos, o->hkKeyOutputPanXNeg},
                       {o->hkKeyOutputPanYPos, o->hkKeyOutputPanYNeg},
                       {o->hkKeyOutputPanZPos, o->hkKeyOutputPanZNeg}}};
    outputBoxes_ = {o->cbTIROutput,    o->cbMouseOutput,      o->cbJoystickOutput,
                    o->cbKeymapOutput, o->cbSimConnectOutput, o->cbFSOutput};
    mouseSources_ = {o->combMouseXSource, o->combMouseYSource, o->combMouseWheelSource};
    // The spin box's own edit field carries the name of the design's edit field.
    if (auto* edit = o->udPPJoyController->findChild<QLineEdit*>()) {
        edit->setObjectName(QStringLiteral("edPPJoyController"));
    }

    for (int a = 0; a < kAxisCount; ++a) {
        connect(tbKeyOutputThreshold_[a], &QSlider::valueChanged, this,
                [this, a] { tbKeyOutputThresholdChange(a); });
        connect(cbKeyOutputAutoPress_[a], &QCheckBox::toggled, this,
                [this, a] { cbKeyOutputAutoPressClick(a); });
    }
    for (int i = 0; i < kOutputCount; ++i) {
        // toggled also fires when code calls setChecked, so a box switched by the program reaches
        // the profile too; filling the boxes from a profile therefore has to block it.
        connect(outputBoxes_[i], &QCheckBox::toggled, this, [this, i] { cbOutputClick(i); });
    }
    for (int c = 0; c < kMouseChannelCount; ++c) {
        connect(mouseSources_[c], &QComboBox::currentIndexChanged, this,
                [this, c] { combMouseSourceSelect(c); });
    }
    // clicked stays silent on setChecked, so the mode handler runs for the user's clicks and not
    // when one box clears the other.
    connect(o->cbMouseAutopan, &QCheckBox::clicked, this,
            [this, o] { cbMouseModeClick(o->cbMouseAutopan); });
    connect(o->cbMouseAbsolute, &QCheckBox::clicked, this,
            [this, o] { cbMouseModeClick(o->cbMouseAbsolute); });
    connect(o->tbMouseWheelScale, &QSlider::valueChanged, this,
            &OutputPage::tbMouseWheelScaleChange);
    connect(o->cbMiddleMouse, &QCheckBox::toggled, this, &OutputPage::cbMiddleMouseClick);
    connect(o->udPPJoyController, &QSpinBox::valueChanged, this,
            &OutputPage::udPPJoyControllerClick);
}

// Defaulted here because deleting the form needs the complete Ui::KelvaneOutput, which the header
// only declares.
OutputPage::~OutputPage() = default;

QGroupBox* OutputPage::outputsBox() const {
    return form_->gbOutputs;
}

QLabel* OutputPage::joystickImage() const {
    return form_->imPPJoy;
}

// The engine must exist by now, since the joystick handler called below writes to it.
void OutputPage::applyProfile(const TProfile& profile) {
    // Outputs, mouse switches, the joystick controller (with its handler).
    for (int i = 0; i < kOutputCount; ++i) {
        quietly(outputBoxes_[i], [&](QCheckBox* c) { c->setChecked(profile.getOutput(i)); });
    }
    // The boxes' own signals were blocked, so this one signal tells listeners that the whole set
    // was refilled.
    emit outputBoxesApplied();
    auto* o = form_.get();
    quietly(o->cbMiddleMouse, [&](QCheckBox* c) { c->setChecked(profile.MiddleMouse); });
    quietly(o->cbMouseAbsolute, [&](QCheckBox* c) { c->setChecked(profile.MouseAbsolute); });
    quietly(o->udPPJoyController, [&](QSpinBox* s) { s->setValue(profile.PPJoyControllerNumber); });
    // Called by hand because valueChanged would not fire for an unchanged number. The value is
    // read back from the spin box, which keeps it within its range.
    udPPJoyControllerClick(o->udPPJoyController->value());
    // Mouse sources, autopan, wheel scale.
    for (int c = 0; c < kMouseChannelCount; ++c) {
        // Item 0 means no source, so source numbers move up by one: source 2 shows as item 3. A
        // disabled channel, or a source of kAxisCount or more, shows item 0 while the profile
        // keeps its value.
        const int item = profile.getMouseSourceEnabled(c) && profile.getMouseSource(c) < kAxisCount
                             ? profile.getMouseSource(c) + 1
                             : 0;
        quietly(mouseSources_[c], [&](QComboBox* box) { box->setCurrentIndex(item); });
    }
    quietly(o->cbMouseAutopan, [&](QCheckBox* c) { c->setChecked(profile.MouseAutoPan); });
    quietly(o->tbMouseWheelScale, [&](QSlider* s) { s->setValue(profile.MouseWheelScale); });
}

void OutputPage::applyKeyOutputFields(const TProfile& profile) {
    for (int a = 0; a < kAxisCount; ++a) {
        quietly(tbKeyOutputThreshold_[a],
                [&](QSlider* s) { s->setValue(profile.getOutputKeyThreshold(a)); });
        quietly(cbKeyOutputAutoPress_[a],
                [&](QCheckBox* c) { c->setChecked(profile.getOutputKeyAutoPress(a)); });
        for (int d = 0; d < 2; ++d) {
            quietly(keyOutputKeys_[a][d],
                    [&](HotKeyEdit* h) { h->setShortcutText(qs(profile.getOutputKey(a, d))); });
        }
    }
}

// The outputs' own logic plugs in through the profile and the signals.

void OutputPage::cbOutputClick(int index) {
    const bool on = outputBoxes_[index]->isChecked();
    engine_->updateProfile([&](TProfile& p) { p.setOutput(index, on); });
    markProfileModified();
    emit outputBoxClicked();
}

void OutputPage::combMouseSourceSelect(int channel) {
    const int item = mouseSources_[channel]->currentIndex();
    // The reverse of applyProfile's mapping: item 3 stores source 2. Item 0 only disables the
    // channel and leaves its stored source number as it was.
    engine_->updateProfile([&](TProfile& p) {
        p.setMouseSourceEnabled(channel, item > 0);
        if (item > 0) {
            p.setMouseSource(channel, static_cast<std::uint8_t>(item - 1));
        }
    });
    markProfileModified();
}

void OutputPage::cbMouseModeClick(QCheckBox* sender) {
    auto* o = form_.get();
    QCheckBox* other = sender == o->cbMouseAutopan ? o->cbMouseAbsolute : o->cbMouseAutopan;
    // The two modes exclude each other, though both may be off. Checking autopan while absolute is
    // on clears absolute first, so the values read below are true and false and go to the profile
    // in one update.
    if (sender->isChecked()) {
        quietly(other, [](QCheckBox* c) { c->setChecked(false); });
    }
    const bool autopan = o->cbMouseAutopan->isChecked();
    const bool absolute = o->cbMouseAbsolute->isChecked();
    engine_->updateProfile([&](TProfile& p) {
        p.MouseAutoPan = autopan;
        p.MouseAbsolute = absolute;
    });
    markProfileModified();
}

void OutputPage::tbMouseWheelScaleChange(int position) {
    engine_->updateProfile([&](TProfile& p) { p.MouseWheelScale = position; });
    markProfileModified();
}

void OutputPage::cbMiddleMouseClick() {
    const bool on = form_->cbMiddleMouse->isChecked();
    engine_->updateProfile([&](TProfile& p) { p.MiddleMouse = on; });
    markProfileModified();
}

void OutputPage::udPPJoyControllerClick(int controller) {
    engine_->updateProfile([&](TProfile& p) { p.PPJoyControllerNumber = controller; });
    // Sent after the update, so a slot that reads the profile finds the new number.
    emit joystickControllerSelected(controller);
    markProfileModified();
}

void OutputPage::tbKeyOutputThresholdChange(int axis) {
    const int value = tbKeyOutputThreshold_[axis]->value();
    engine_->updateProfile([&](TProfile& p) { p.setOutputKeyThreshold(axis, value); });
    markProfileModified();
}

void OutputPage::cbKeyOutputAutoPressClick(int axis) {
    const bool on = cbKeyOutputAutoPress_[axis]->isChecked();
    engine_->updateProfile([&](TProfile& p) { p.setOutputKeyAutoPress(axis, on); });
    markProfileModified();
}

} // namespace ui
