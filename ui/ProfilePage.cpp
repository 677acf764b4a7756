/*
 * Ties the sliders and boxes of the profile's motion settings to the engine. The constructor sorts
 * the per-axis controls into tables and connects them with their axis number; a handler then
 * updates the value label, passes the value to the engine and marks the profile modified. Most
 * values go through updateProfile, while the average, the dynamic value and the two smoothing
 * multipliers have engine setters of their own. When a profile is applied, the controls are filled
 * with signals blocked, so the labels are written separately, and the average and dynamic handlers
 * are called directly.
 */
#include "ui/ProfilePage.h"

#include "ui/Kelvane_fm.h"
#include "ui_KelvaneProfile.h"

namespace ui {

ProfilePage::ProfilePage(PageContext& context, QWidget* page)
    : WindowPage(context, page), form_(std::make_unique<Ui::KelvaneProfile>()) {
    form_->setupUi(page);
    auto* p = form_.get();
    // The six per-axis tables share one order: yaw 0, pitch 1, roll 2, then X, Y and Z as 3 to 5.
    // One index thus selects a slider, its label and the profile's value, and a swapped entry
    // would quietly change another axis.
    tbGameSensitivity_ = {p->tbGameSensitivityYaw,  p->tbGameSensitivityPitch,
                          p->tbGameSensitivityRoll, p->tbGameSensitivityX,
                          p->tbGameSensitivityY,    p->tbGameSensitivityZ};
    tbGameDeadzone_ = {p->tbGameDeadzoneYaw, p->tbGameDeadzonePitch, p->tbGameDeadzoneRoll,
                       p->tbGameDeadzoneX,   p->tbGameDeadzoneY,     p->tbGameDeadzoneZ};
    laGameSensitivity_ = {p->laGameSensitivityYaw,  p->laGameSensitivityPitch,
                          p->laGameSensitivityRoll, p->laGameSensitivityX,
                          p->laGameSensitivityY,    p->laGameSensitivityZ};
    laGameDeadzone_ = {p->laGameDeadzoneYaw, p->laGameDeadzonePitch, p->laGameDeadzoneRoll,
                       p->laGameDeadzoneX,   p->laGameDeadzoneY,     p->laGameDeadzoneZ};
    cbGameInvert_ = {p->cbGameInvertYaw, p->cbGameInvertPitch, p->cbGameInvertRoll,
                     p->cbGameInvertX,   p->cbGameInvertY,     p->cbGameInvertZ};
    cbAxisEnabled_ = {p->cbAxisEnabledYaw, p->cbAxisEnabledPitch, p->cbAxisEnabledRoll,
                      p->cbAxisEnabledX,   p->cbAxisEnabledY,     p->cbAxisEnabledZ};

    // The lambdas capture the axis by value, because the loop variable is gone when a signal
    // arrives.
    for (int a = 0; a < kAxisCount; ++a) {
        connect(tbGameSensitivity_[a], &QSlider::valueChanged, this,
                [this, a] { tbSensitivityChange(a); });
        connect(tbGameDeadzone_[a], &QSlider::valueChanged, this,
                [this, a] { tbDeadzoneChange(a); });
        connect(cbGameInvert_[a], &QCheckBox::toggled, this, [this, a] { cbInvertClick(a); });
        // toggled reports setChecked as well as clicks, so an axis switched by a hotkey through
        // axisBoxes() is stored in the profile in the same way.
        connect(cbAxisEnabled_[a], &QCheckBox::toggled, this, [this, a] { cbAxisEnabledClick(a); });
    }
    connect(p->tbGameDeadzoneZooming, &QSlider::valueChanged, this,
            &ProfilePage::tbGameDeadzoneZoomingChange);
    connect(p->tbAverage, &QSlider::valueChanged, this, &ProfilePage::tbAverageChange);
    connect(p->tbDynamicDeadzone, &QSlider::valueChanged, this,
            &ProfilePage::tbDynamicDeadzoneChange);
    connect(p->tbPointDeadzone, &QSlider::valueChanged, this, &ProfilePage::tbPointDeadzoneChange);
    connect(p->tbSmoothStable, &QSlider::valueChanged, this, &ProfilePage::tbSmoothStableChange);
    connect(p->tbSmoothRaw, &QSlider::valueChanged, this, &ProfilePage::tbSmoothRawChange);

    // The track bars' values: three digits in the font the window has.
    for (const auto* labels : {&laGameSensitivity_, &laGameDeadzone_}) {
        for (QLabel* label : *labels) {
            // The width stays fixed from here on; a value with a fourth digit would need a wider
            // sample text.
            fixWidthFor(label, QStringLiteral("888"));
        }
    }
}

// Defaulted where Ui::KelvaneProfile is complete, as the unique_ptr needs that to delete the form.
ProfilePage::~ProfilePage() = default;

QGroupBox* ProfilePage::profilesBox() const {
    return form_->gpProfiles;
}

void ProfilePage::applyHints() {
    for (int a = 0; a < kAxisCount; ++a) {
        tbGameSensitivity_[a]->setToolTip(lines(text::kSensitivityHint));
        tbGameDeadzone_[a]->setToolTip(lines(text::kDeadzoneHint));
    }
    form_->tbGameDeadzoneZooming->setToolTip(lines(text::kZoomingHint));
    form_->tbDynamicDeadzone->setToolTip(lines(text::kDynamicHint));
}

// The engine must exist before this is called: the average and dynamic handlers below use it
// without a null check.
void ProfilePage::applyProfile(const TProfile& profile) {
    auto* p = form_.get();
    // Average, with its handler.
    quietly(p->tbAverage, [&](QSlider* s) { s->setValue(profile.Average); });
    // Run by hand so that the engine receives the average and the label is written even when the
    // slider already stood at that value and would have sent no signal. The handler's modified
    // mark has no effect while a profile fills the controls.
    tbAverageChange(p->tbAverage->value());
    // Game sensitivity and smoothing.
    for (int a = 0; a < kAxisCount; ++a) {
        // Blocking the slider's signal also keeps tbSensitivityChange from running, so the label
        // beside it has to be set here.
        quietly(tbGameSensitivity_[a], [&](QSlider* s) { s->setValue(profile.getSensitivity(a)); });
        laGameSensitivity_[a]->setText(number(profile.getSensitivity(a)));
        quietly(tbGameDeadzone_[a], [&](QSlider* s) { s->setValue(profile.getDeadzone(a)); });
        laGameDeadzone_[a]->setText(number(profile.getDeadzone(a)));
    }
    // Game inversion and axis enable.
    for (int a = 0; a < kAxisCount; ++a) {
        // Filled silently; otherwise each box that changes would write its value back and mark the
        // profile modified.
        quietly(cbGameInvert_[a], [&](QCheckBox* c) { c->setChecked(profile.getInverted(a)); });
        quietly(cbAxisEnabled_[a], [&](QCheckBox* c) { c->setChecked(profile.getAxisEnabled(a)); });
    }
    // Zoom smoothing, dynamic (with its handler), point smoothing.
    quietly(p->tbGameDeadzoneZooming, [&](QSlider* s) { s->setValue(profile.Zooming); });
    p->laGameDeadzoneZooming->setText(number(profile.Zooming));
    quietly(p->tbDynamicDeadzone, [&](QSlider* s) { s->setValue(profile.Dynamic); });
    // As with the average, the engine takes this value through its own setter, so the handler is
    // called with what the slider holds, which the slider has limited to its range.
    tbDynamicDeadzoneChange(p->tbDynamicDeadzone->value());
    quietly(p->tbPointDeadzone, [&](QSlider* s) { s->setValue(profile.Point); });
    p->laPointDeadzone->setText(number(profile.Point));
}

// Fills sliders and labels only. Unlike the average and the dynamic value, the multipliers are not
// passed to the engine here; that happens when the user moves a slider.
void ProfilePage::applySmoothingMultipliers(const TProfile& profile) {
    auto* p = form_.get();
    quietly(p->tbSmoothStable, [&](QSlider* s) { s->setValue(profile.SmoothStableMultiplier); });
    p->laSmoothStableValue->setText(number(profile.SmoothStableMultiplier));
    quietly(p->tbSmoothRaw, [&](QSlider* s) { s->setValue(profile.SmoothRawMultiplier); });
    p->laSmoothRawValue->setText(number(profile.SmoothRawMultiplier));
}

// The slider is read once, before the engine is called, so the label and the profile receive the
// same number and the update itself touches no control.
void ProfilePage::tbSensitivityChange(int axis) {
    const int value = tbGameSensitivity_[axis]->value();
    laGameSensitivity_[axis]->setText(number(value));
    engine_->updateProfile([&](TProfile& p) { p.setSensitivity(axis, value); });
    markProfileModified();
}

void ProfilePage::tbDeadzoneChange(int axis) {
    const int value = tbGameDeadzone_[axis]->value();
    laGameDeadzone_[axis]->setText(number(value));
    engine_->updateProfile([&](TProfile& p) { p.setDeadzone(axis, value); });
    markProfileModified();
}

void ProfilePage::cbInvertClick(int axis) {
    const bool on = cbGameInvert_[axis]->isChecked();
    engine_->updateProfile([&](TProfile& p) { p.setInverted(axis, on); });
    markProfileModified();
}

// Reads the box instead of flipping a stored state, so the profile follows what is shown, however
// the box was switched.
void ProfilePage::cbAxisEnabledClick(int axis) {
    const bool on = cbAxisEnabled_[axis]->isChecked();
    engine_->updateProfile([&](TProfile& p) { p.setAxisEnabled(axis, on); });
    markProfileModified();
}

void ProfilePage::tbGameDeadzoneZoomingChange(int position) {
    engine_->updateProfile([&](TProfile& p) { p.Zooming = position; });
    form_->laGameDeadzoneZooming->setText(number(position));
    markProfileModified();
}

// The average goes through setAverage and not through updateProfile. applyProfile calls this
// handler too, so a step added here also runs whenever a profile is applied.
void ProfilePage::tbAverageChange(int position) {
    engine_->setAverage(position);
    form_->laAverage->setText(number(position));
    markProfileModified();
}

// Also called by applyProfile, with the slider's value after the profile has been filled in.
void ProfilePage::tbDynamicDeadzoneChange(int position) {
    engine_->setDynamic(position);
    form_->laDynamicDeadzone->setText(number(position));
    markProfileModified();
}

void ProfilePage::tbPointDeadzoneChange(int position) {
    engine_->updateProfile([&](TProfile& p) { p.Point = position; });
    form_->laPointDeadzone->setText(number(position));
    markProfileModified();
}

// Runs only when the slider's value changes; applySmoothingMultipliers blocks the signal and
// writes the label itself.
void ProfilePage::tbSmoothStableChange(int position) {
    engine_->setSmoothStableMultiplier(position);
    form_->laSmoothStableValue->setText(number(position));
    markProfileModified();
}

void ProfilePage::tbSmoothRawChange(int position) {
    engine_->setSmoothRawMultiplier(position);
    form_->laSmoothRawValue->setText(number(position));
    markProfileModified();
}

} // namespace ui
