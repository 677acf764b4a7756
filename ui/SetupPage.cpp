/*
 * Connects the widgets of the Setup form to the engine. The constructor groups the widgets into
 * arrays whose positions serve as method, offset and field numbers, then connects their signals to
 * handlers that pass each new value to engine_. Dimension fields work through eventFilter instead:
 * Enter moves the focus, and losing the focus sends all fields of that model to the engine, which
 * accepts them or names the field to restore. applyConfiguration goes the other way, filling the
 * widgets from a stored configuration and calling the same handlers where the engine must follow.
 */
#include "ui/SetupPage.h"

#include "engine/EngineControl.h"
#include "platform/Beep.h"
#include "ui/FocusRings.h"
#include "ui/Kelvane_fm.h"
#include "ui_KelvaneSetup.h"

#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <algorithm>

namespace ui {

SetupPage::SetupPage(PageContext& context, QWidget* page)
    : WindowPage(context, page), form_(std::make_unique<Ui::KelvaneSetup>()) {
    // Must come first, because it creates the widgets that the arrays below point to. Signals are
    // connected only afterwards, so the initial values set here do not reach the engine.
    form_->setupUi(page);
    auto* f = form_.get();
    // The position in this array is the method number: it goes to selectTrackingMethod and also
    // picks the page of pcModels, so buttons and pages must keep the same order.
    trackButtons_ = {f->sbTrack1P, f->sbTrack3PClip, f->sbTrack3PCap, f->sbTrack4P};
    // The position is the offset index given to setRotationOffset and getOffset3Pts. Bars and
    // labels must stay in the same order, since tb3POffsetChange uses one index for both.
    offsetBars_ = {f->tb3POffsetYX, f->tb3POffsetXX, f->tb3POffsetXY, f->tb3POffsetXZ};
    offsetLabels_ = {f->la3POffsetYX, f->la3POffsetXX, f->la3POffsetXY, f->la3POffsetXZ};
    clipFields_ = {f->ed3PClipz1, f->ed3PClipy1, f->ed3PClipz2, f->ed3PClipy2};
    capFields_ = {f->ed3PCapx, f->ed3PCapy, f->ed3PCapz};
    fourPointFields_ = {f->ed4Px1, f->ed4Py1, f->ed4Pz1, f->ed4Py2, f->ed4Pz2};

    // The spin boxes' own edit fields carry the names of the design's edit fields.
    if (auto* edit = f->udNumExtraInterpSamples->findChild<QLineEdit*>()) {
        edit->setObjectName(QStringLiteral("edManualInterp"));
    }
    if (auto* edit = f->udInterpWebcamFPS->findChild<QLineEdit*>()) {
        edit->setObjectName(QStringLiteral("edInterpWebcamFPS"));
    }

    for (int m = 0; m < kTrackingMethodCount; ++m) {
        // The clicked signal comes from a user's click and not from setChecked, so code that
        // checks a button must call the handler itself. The number m is captured by value because
        // the loop variable is gone when the click arrives.
        connect(trackButtons_[m], &QToolButton::clicked, this,
                [this, m] { sbTrackingMethodClick(m); });
    }
    // One validator serves all dimension fields. The pattern covers the whole text, so a sign or a
    // decimal point cannot be typed, but an empty field is valid and can reach the engine as an
    // empty string.
    const auto digitsOnly = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
    auto watchField = [this, digitsOnly](QLineEdit* field) {
        field->setValidator(digitsOnly);
        field->installEventFilter(this);
    };
    for (QLineEdit* f : clipFields_) {
        watchField(f);
    }
    for (QLineEdit* f : capFields_) {
        watchField(f);
    }
    for (QLineEdit* f : fourPointFields_) {
        watchField(f);
    }
    connect(form_->rbClipMountLeft, &QRadioButton::clicked, this, [this] { rgClipMountClick(0); });
    connect(form_->rbClipMountRight, &QRadioButton::clicked, this, [this] { rgClipMountClick(1); });
    for (int i = 0; i < kOffset3PtsCount; ++i) {
        // Unlike clicked, valueChanged also follows a setValue from code. The default and
        // calibration handlers rely on this to reach the engine and the labels.
        connect(offsetBars_[i], &QSlider::valueChanged, this, [this, i] { tb3POffsetChange(i); });
    }
    connect(form_->butOffsetDefault, &QPushButton::clicked, this,
            &SetupPage::butOffsetDefaultClick);
    connect(form_->butOffsetCalibrate, &QPushButton::clicked, this,
            &SetupPage::butOffsetCalibrateClick);
    connect(form_->cbPrecisePose, &QCheckBox::clicked, this, &SetupPage::cbPrecisePoseClick);
    connect(form_->udFieldOfView, &QSpinBox::valueChanged, this, &SetupPage::udFieldOfViewChange);
    connect(form_->udNumExtraInterpSamples, &QSpinBox::valueChanged, this,
            &SetupPage::udNumExtraInterpSamplesClick);
    connect(form_->cbAutoInterp, &QCheckBox::clicked, this, &SetupPage::cbAutoInterpClick);
    connect(form_->udInterpWebcamFPS, &QSpinBox::valueChanged, this,
            &SetupPage::udInterpWebcamFPSClick);

    for (QLabel* label : offsetLabels_) {
        fixWidthFor(label, QStringLiteral("888"));
    }
}

// Defined here because the header only declares Ui::KelvaneSetup, and the unique_ptr needs the
// complete type to delete it.
SetupPage::~SetupPage() = default;

// Checking the button emits no clicked signal, so the handler is called directly to select the
// method in the engine and turn the page.
void SetupPage::applyTrackingMethod(int method) {
    trackButtons_[method]->setChecked(true);
    sbTrackingMethodClick(method);
}

// The order matters for the interpolation: the automatic sample count is worked out from the frame
// rate box, so it is final only after that box has been filled.
void SetupPage::applyConfiguration(const TConfig& config, std::uint8_t method) {
    // Clip mount and the four offsets, in index order.
    const int mount = config.LeftClipMount == 1 ? 1 : 0;
    (mount == 0 ? form_->rbClipMountLeft : form_->rbClipMountRight)->setChecked(true);
    // A LeftClipMount of 1 gives index 1 and rbClipMountRight; any other value gives index 0 and
    // rbClipMountLeft. The index, not the raw setting, goes to the engine.
    rgClipMountClick(mount);
    for (int i = 0; i < kOffset3PtsCount; ++i) {
        quietly(offsetBars_[i], [&](QSlider* s) { s->setValue(config.getOffset3Pts(i)); });
        // Called directly because setValue emits nothing when the slider already stands at that
        // value, and the engine and label would then miss it.
        tb3POffsetChange(i);
    }
    // Digits-only edits: set at creation (validators).
    // Interpolation.
    quietly(form_->udNumExtraInterpSamples,
            [&](QSpinBox* s) { s->setValue(config.NumberInterpolationSamples - 1); });
    udNumExtraInterpSamplesClick(form_->udNumExtraInterpSamples->value());
    quietly(form_->cbAutoInterp,
            [&](QCheckBox* c) { c->setChecked(config.AutoNumberInterpolationSamples); });
    // This may compute the count from the frame rate still standing in the box; the call of
    // udInterpWebcamFPSClick below computes it again with the stored rate.
    cbAutoInterpClick();
    quietly(form_->cbPrecisePose, [&](QCheckBox* c) { c->setChecked(config.PrecisePose); });
    quietly(form_->udFieldOfView, [&](QSpinBox* s) { s->setValue(config.FieldOfView); });
    form_->udFieldOfView->setEnabled(config.PrecisePose);
    quietly(form_->udInterpWebcamFPS, [&](QSpinBox* s) { s->setValue(config.InterpWebcamFPS); });
    udInterpWebcamFPSClick(form_->udInterpWebcamFPS->value());
    // The model of the method, and the dimensions as rounded absolute values.
    try {
        // An exception is reported and does not stop the loading, so the dimension fields below
        // are filled in either case.
        engine_->selectTrackingMethod(method);
    } catch (const std::exception& e) {
        showError(qs(e.what()));
    }
    // The clip lies in a plane: the x of each stored point fills a Z field and its y a Y field.
    // With fewer than two points the fields keep their text.
    if (config.ThreePointClip.size() >= 2) {
        clipFields_[ClipField::Z1]->setText(qs(dimensionText(config.ThreePointClip[0].x)));
        clipFields_[ClipField::Y1]->setText(qs(dimensionText(config.ThreePointClip[0].y)));
        clipFields_[ClipField::Z2]->setText(qs(dimensionText(config.ThreePointClip[1].x)));
        clipFields_[ClipField::Y2]->setText(qs(dimensionText(config.ThreePointClip[1].y)));
    }
    if (!config.ThreePointCap.empty()) {
        capFields_[CapField::X]->setText(qs(dimensionText(config.ThreePointCap[0].x)));
        capFields_[CapField::Y]->setText(qs(dimensionText(config.ThreePointCap[0].y)));
        capFields_[CapField::Z]->setText(qs(dimensionText(config.ThreePointCap[0].z)));
    }
    // Point 0 has no fields. Point 1 fills three and point 2 only Y2 and Z2, so its x is not shown
    // on this page.
    if (config.FourPoint.size() >= 3) {
        fourPointFields_[FourPointField::X1]->setText(qs(dimensionText(config.FourPoint[1].x)));
        fourPointFields_[FourPointField::Y1]->setText(qs(dimensionText(config.FourPoint[1].y)));
        fourPointFields_[FourPointField::Z1]->setText(qs(dimensionText(config.FourPoint[1].z)));
        fourPointFields_[FourPointField::Y2]->setText(qs(dimensionText(config.FourPoint[2].y)));
        fourPointFields_[FourPointField::Z2]->setText(qs(dimensionText(config.FourPoint[2].z)));
    }
}

// Only updates the display. Since setChecked emits no clicked signal, the method is not selected
// in the engine again.
void SetupPage::showTrackingMethod(int method) {
    trackButtons_[method]->setChecked(true);
    form_->pcModels->setCurrentIndex(method);
}

void SetupPage::sbTrackingMethodClick(int method) {
    trackButtons_[method]->setChecked(true);
    try {
        engine_->selectTrackingMethod(static_cast<std::uint8_t>(method));
    } catch (const std::exception& e) {
        showError(qs(e.what()));
    }
    form_->pcModels->setCurrentIndex(method);
}

// Sends all fields of one model together and returns whether the engine accepted them. A call made
// while another is running, or without an engine, does nothing and returns true. A model that is
// neither clip nor cap is handled as the four-point one.
bool SetupPage::applyDimensions(int model) {
    if (applyingDimensions_ || !engine_) {
        return true;
    }
    // Guards against re-entry: the setFocus below can take the focus from another watched field,
    // whose FocusOut would lead back here through eventFilter.
    applyingDimensions_ = true;
    DimensionCheck check;
    QLineEdit* failed = nullptr;
    if (model == TrackingMethod::Method3PClip) {
        const std::array<std::string, 4> t = {
            clipFields_[0]->text().toStdString(), clipFields_[1]->text().toStdString(),
            clipFields_[2]->text().toStdString(), clipFields_[3]->text().toStdString()};
        check = engine_->setClipDimensions(
            {t[ClipField::Z1], t[ClipField::Y1], t[ClipField::Z2], t[ClipField::Y2]});
        if (!check.accepted) {
            // The engine reports the refused field by position, so its numbering must match the
            // order of the field array. The same holds for the cap and four-point fields.
            failed = clipFields_[check.failedField];
        }
    } else if (model == TrackingMethod::Method3PCap) {
        const std::array<std::string, 3> t = {capFields_[0]->text().toStdString(),
                                              capFields_[1]->text().toStdString(),
                                              capFields_[2]->text().toStdString()};
        check = engine_->setCapDimensions({t[0], t[1], t[2]});
        if (!check.accepted) {
            failed = capFields_[check.failedField];
        }
    } else {
        std::array<std::string, 5> t;
        for (int i = 0; i < 5; ++i) {
            t[i] = fourPointFields_[i]->text().toStdString();
        }
        check = engine_->setFourPointDimensions({t[0], t[1], t[2], t[3], t[4]});
        if (!check.accepted) {
            failed = fourPointFields_[check.failedField];
        }
    }
    if (failed != nullptr) {
        platform::beep();
        showError(QString::fromLatin1(text::kDimensionError));
        failed->setText(number(check.restoredValue));
        failed->setFocus();
    }
    applyingDimensions_ = false;
    return check.accepted;
}

void SetupPage::Apply3PClipChanges() {
    applyDimensions(TrackingMethod::Method3PClip);
}

void SetupPage::Apply3PCapChanges() {
    applyDimensions(TrackingMethod::Method3PCap);
}

void SetupPage::Apply4PChanges() {
    applyDimensions(TrackingMethod::Method4P);
}

// Looks for the field in the three groups in turn and focuses its successor, as given by the step
// function of that group. Returns false for a field in none of them, so that the key press is
// handled normally.
bool SetupPage::editEnterKeyPress(QLineEdit* field) {
    auto next = [](const auto& fields, QLineEdit* f, int (*step)(int)) -> QLineEdit* {
        for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
            if (fields[i] == f) {
                return fields[step(i)];
            }
        }
        return nullptr;
    };
    QLineEdit* target = next(clipFields_, field, nextClipField);
    if (target == nullptr) {
        target = next(capFields_, field, nextCapField);
    }
    if (target == nullptr) {
        target = next(fourPointFields_, field, nextFourPointField);
    }
    if (target == nullptr) {
        return false;
    }
    // With the Tab reason a line edit selects its whole text, so typing replaces the number.
    // Moving the focus also sends FocusOut to the field being left, which applies its model.
    target->setFocus(Qt::TabFocusReason);
    return true;
}

bool SetupPage::eventFilter(QObject* watched, QEvent* event) {
    auto* field = qobject_cast<QLineEdit*>(watched);
    if (field != nullptr && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Key_Return is the main key and Key_Enter the one on the keypad.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && editEnterKeyPress(field)) {
            return true; // swallowed
        }
    }
    // Also happens when the window loses activation, so the dimensions are applied then too. The
    // event is passed on afterwards, as the line edit needs it for its own focus handling.
    if (field != nullptr && event->type() == QEvent::FocusOut) {
        const auto inside = [field](const auto& fields) {
            return std::find(fields.begin(), fields.end(), field) != fields.end();
        };
        if (inside(clipFields_)) {
            Apply3PClipChanges();
        } else if (inside(capFields_)) {
            Apply3PCapChanges();
        } else if (inside(fourPointFields_)) {
            Apply4PChanges();
        }
    }
    return QObject::eventFilter(watched, event);
}

void SetupPage::rgClipMountClick(int index) {
    engine_->setClipMount(index);
}

void SetupPage::tb3POffsetChange(int index) {
    engine_->setRotationOffset(index, offsetBars_[index]->value());
    offsetLabels_[index]->setText(number(offsetBars_[index]->value()));
}

// Each slider that moves calls tb3POffsetChange through valueChanged, which updates the engine and
// the label. A slider already at its default emits nothing and needs no update.
void SetupPage::butOffsetDefaultClick() {
    for (int i = 0; i < kRotationOffsetCount; ++i) {
        offsetBars_[i]->setValue(kRotationOffsetDefaults[i]);
    }
}

void SetupPage::butOffsetCalibrateClick() {
    // Calibration opens only in run state 1; otherwise the user gets a message and the offsets
    // stay as they are.
    if (engine_->runState() != 1) {
        dialogs_->message(window_, QString::fromLatin1(text::kCalibrationNeedsVideo));
        return;
    }
    std::array<std::int32_t, 4> current{};
    for (int i = 0; i < kRotationOffsetCount; ++i) {
        current[static_cast<std::size_t>(i)] = offsetBars_[i]->value();
    }
    // The dialog starts from the slider positions. An empty result leaves the sliders untouched.
    const auto accepted = dialogs_->calibrationDialog(window_, engine_->calibrationRecorder(),
                                                      current, engine_->config().LeftClipMount);
    // Through the sliders, as a manual change: stored, passed to the solver, shown.
    if (accepted) {
        for (int i = 0; i < kRotationOffsetCount; ++i) {
            offsetBars_[i]->setValue((*accepted)[static_cast<std::size_t>(i)]);
        }
    }
}

void SetupPage::udNumExtraInterpSamplesClick(int position) {
    engine_->setExtraInterpSamples(position);
}

void SetupPage::cbAutoInterpClick() {
    engine_->setAutoInterp(form_->cbAutoInterp->isChecked());
    showAutoSampleCount();
}

void SetupPage::udInterpWebcamFPSClick(int fps) {
    engine_->setInterpWebcamFPS(fps);
    showAutoSampleCount();
}

// In automatic mode the box displays the engine's count and is disabled; otherwise it keeps its
// number and can be edited. The frame rate is read from its box, so that box must hold the new
// value before this is called.
void SetupPage::showAutoSampleCount() {
    const bool automatic = form_->cbAutoInterp->isChecked();
    if (automatic) {
        const int count = engine_->autoSampleCount(form_->udInterpWebcamFPS->value());
        // The box holds extra samples, one fewer than the count: a count of 3 shows as 2.
        quietly(form_->udNumExtraInterpSamples, [&](QSpinBox* s) { s->setValue(count - 1); });
    }
    form_->udNumExtraInterpSamples->setEnabled(!automatic);
}

// The field of view can be edited only while the precise pose is on; switching it off disables the
// box but keeps its value.
void SetupPage::cbPrecisePoseClick() {
    const bool on = form_->cbPrecisePose->isChecked();
    engine_->updateConfig([&](TConfig& c) { c.PrecisePose = on; });
    form_->udFieldOfView->setEnabled(on);
}

void SetupPage::udFieldOfViewChange(int degrees) {
    engine_->updateConfig([&](TConfig& c) { c.FieldOfView = degrees; });
}

} // namespace ui
