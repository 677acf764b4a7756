/*
 * Ties the sliders and check boxes of one settings page to the engine's configuration, in both
 * directions. The constructor lays out the form, gathers the per-axis controls into arrays and
 * connects each control to a handler, which writes the new value through engine_->updateConfig
 * and, for a track bar, shows it in its label. applyConfiguration goes the other way and fills the
 * controls from a TConfig. Three of the option boxes also act at once outside the configuration,
 * on the start-up entry or the profile manager.
 */
#include "ui/GlobalPage.h"

#include "ui/Autostart.h"
#include "ui/Kelvane_fm.h"
#include "ui_KelvaneGlobal.h"

namespace ui {

GlobalPage::GlobalPage(PageContext& context, QWidget* page, Autostart autostart)
    : WindowPage(context, page), form_(std::make_unique<Ui::KelvaneGlobal>()),
      autostart_(std::move(autostart)) {
    form_->setupUi(page);
    auto* g = form_.get();
    // The position in these arrays is the axis number handed to TConfig: 0 to 2 are yaw, pitch and
    // roll, 3 to 5 are X, Y and Z. All five arrays have to keep the same order.
    tbGlobalSensitivity_ = {g->tbGlobalSensitivityYaw,  g->tbGlobalSensitivityPitch,
                            g->tbGlobalSensitivityRoll, g->tbGlobalSensitivityX,
                            g->tbGlobalSensitivityY,    g->tbGlobalSensitivityZ};
    tbGlobalDeadzone_ = {g->tbGlobalDeadzoneYaw, g->tbGlobalDeadzonePitch, g->tbGlobalDeadzoneRoll,
                         g->tbGlobalDeadzoneX,   g->tbGlobalDeadzoneY,     g->tbGlobalDeadzoneZ};
    laGlobalSensitivity_ = {g->laGlobalSensitivityYaw,  g->laGlobalSensitivityPitch,
                            g->laGlobalSensitivityRoll, g->laGlobalSensitivityX,
                            g->laGlobalSensitivityY,    g->laGlobalSensitivityZ};
    laGlobalDeadzone_ = {g->laGlobalDeadzoneYaw, g->laGlobalDeadzonePitch, g->laGlobalDeadzoneRoll,
                         g->laGlobalDeadzoneX,   g->laGlobalDeadzoneY,     g->laGlobalDeadzoneZ};
    cbGlobalInvert_ = {g->cbGlobalInvertYaw, g->cbGlobalInvertPitch, g->cbGlobalInvertRoll,
                       g->cbGlobalInvertX,   g->cbGlobalInvertY,     g->cbGlobalInvertZ};
    // The position here is the option's index in TConfig and is compared with BinaryOption in
    // cbOptionsClick, so a box moved in this list would switch another option.
    optionBoxes_ = {g->cbLaunchatStartup, g->cbStartMinimized,  g->cbConfirmClose,
                    g->cbAutoMinimize,    g->cbAutoLoadProfile, g->cbAutoSaveProfile};

    for (int a = 0; a < kAxisCount; ++a) {
        // The lambdas take the axis by value; a reference to the loop variable would dangle by the
        // time a signal arrives.
        connect(tbGlobalSensitivity_[a], &QSlider::valueChanged, this,
                [this, a] { tbSensitivityChange(a); });
        connect(tbGlobalDeadzone_[a], &QSlider::valueChanged, this,
                [this, a] { tbDeadzoneChange(a); });
        connect(cbGlobalInvert_[a], &QCheckBox::toggled, this, [this, a] { cbInvertClick(a); });
    }
    connect(g->tbGlobalDeadzoneZooming, &QSlider::valueChanged, this,
            &GlobalPage::tbGlobalDeadzoneZoomingChange);
    connect(g->cbAutoCentering, &QCheckBox::toggled, this, &GlobalPage::cbAutoCenteringClick);
    connect(g->tbAutoCenteringSpeed, &QSlider::valueChanged, this,
            &GlobalPage::tbAutoCenteringSpeedChange);
    for (int i = 0; i < kBinaryOptionCount; ++i) {
        // Connected to clicked, not toggled: setChecked does not emit clicked, so filling the
        // boxes from a configuration cannot write or remove the start-up entry.
        connect(optionBoxes_[i], &QCheckBox::clicked, this, [this, i] { cbOptionsClick(i); });
    }

    // The track bars' values: three digits in the font the window has.
    for (const auto* labels : {&laGlobalSensitivity_, &laGlobalDeadzone_}) {
        for (QLabel* label : *labels) {
            fixWidthFor(label, QStringLiteral("888"));
        }
    }
}

// Defined here, where Ui::KelvaneGlobal is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
GlobalPage::~GlobalPage() = default;

void GlobalPage::applyHints() {
    for (int a = 0; a < kAxisCount; ++a) {
        tbGlobalSensitivity_[a]->setToolTip(lines(text::kSensitivityHint));
        tbGlobalDeadzone_[a]->setToolTip(lines(text::kDeadzoneHint));
    }
    form_->tbGlobalDeadzoneZooming->setToolTip(lines(text::kZoomingHint));
    form_->cbAutoLoadProfile->setToolTip(lines(text::kAutoLoadHint));
}

void GlobalPage::applyConfiguration(const TConfig& config) {
    // Global sensitivity and smoothing.
    for (int a = 0; a < kAxisCount; ++a) {
        quietly(tbGlobalSensitivity_[a],
                [&](QSlider* s) { s->setValue(config.getSensitivity(a)); });
        // The label shows the configuration's own number, while the track bar limits what it is
        // given to its range.
        laGlobalSensitivity_[a]->setText(number(config.getSensitivity(a)));
        quietly(tbGlobalDeadzone_[a], [&](QSlider* s) { s->setValue(config.getDeadzone(a)); });
        laGlobalDeadzone_[a]->setText(number(config.getDeadzone(a)));
    }
    // Global zoom smoothing and inversion.
    quietly(form_->tbGlobalDeadzoneZooming, [&](QSlider* s) { s->setValue(config.Zooming); });
    form_->laGlobalDeadzoneZooming->setText(number(config.Zooming));
    for (int a = 0; a < kAxisCount; ++a) {
        quietly(cbGlobalInvert_[a], [&](QCheckBox* c) { c->setChecked(config.getInverted(a)); });
    }
    // Auto-centring, with its handlers.
    quietly(form_->cbAutoCentering, [&](QCheckBox* c) { c->setChecked(config.AutoCentering); });
    // Called directly because toggled is emitted only on a change; this way the handler runs even
    // when the box already had this state.
    cbAutoCenteringClick();
    quietly(form_->tbAutoCenteringSpeed,
            [&](QSlider* s) { s->setValue(config.AutoCenteringSpeed); });
    // Passes on the bar's position, not config's number, so a speed outside the bar's range
    // reaches the label and the configuration as the nearest end of that range.
    tbAutoCenteringSpeedChange(form_->tbAutoCenteringSpeed->value());
    // The options.
    for (int i = 0; i < kBinaryOptionCount; ++i) {
        quietly(optionBoxes_[i], [&](QCheckBox* c) { c->setChecked(config.getBinaryOptions(i)); });
    }
}

void GlobalPage::tbSensitivityChange(int axis) {
    const int value = tbGlobalSensitivity_[axis]->value();
    laGlobalSensitivity_[axis]->setText(number(value));
    // The lambda refers to this call's locals, so it may only run before updateConfig returns.
    engine_->updateConfig([&](TConfig& c) { c.setSensitivity(axis, value); });
}

void GlobalPage::tbDeadzoneChange(int axis) {
    const int value = tbGlobalDeadzone_[axis]->value();
    laGlobalDeadzone_[axis]->setText(number(value));
    engine_->updateConfig([&](TConfig& c) { c.setDeadzone(axis, value); });
}

void GlobalPage::cbInvertClick(int axis) {
    const bool on = cbGlobalInvert_[axis]->isChecked();
    engine_->updateConfig([&](TConfig& c) { c.setInverted(axis, on); });
}

void GlobalPage::tbGlobalDeadzoneZoomingChange(int position) {
    engine_->updateConfig([&](TConfig& c) { c.Zooming = position; });
    form_->laGlobalDeadzoneZooming->setText(number(position));
}

void GlobalPage::cbAutoCenteringClick() {
    const bool on = form_->cbAutoCentering->isChecked();
    engine_->updateConfig([&](TConfig& c) { c.AutoCentering = on; });
}

void GlobalPage::tbAutoCenteringSpeedChange(int position) {
    engine_->updateConfig([&](TConfig& c) { c.AutoCenteringSpeed = position; });
    form_->laAutoCenteringSpeed->setText(number(position));
}

void GlobalPage::cbOptionsClick(int index) {
    const bool on = optionBoxes_[index]->isChecked();
    engine_->updateConfig([&](TConfig& c) { c.setBinaryOptions(index, on); });
    // The choice is already stored; only options with an effect beyond the configuration have a
    // case here.
    switch (index) {
    case BinaryOption::LaunchatStartup:
        // Not reported when it fails, as the option always was.
        if (on) {
            writeAutostartEntry(autostart_.entryFile, autostart_.programFile);
        } else {
            removeAutostartEntry(autostart_.entryFile);
        }
        break;
    case BinaryOption::AutoLoadProfile:
        // Without a profile manager the choice is still kept in the configuration.
        if (context_.profileManager != nullptr) {
            context_.profileManager->setAutoLoad(on);
        }
        break;
    case BinaryOption::AutoSaveProfile:
        if (context_.profileManager != nullptr) {
            context_.profileManager->setAutoSave(on);
        }
        break;
    default:
        break;
    }
}

} // namespace ui
