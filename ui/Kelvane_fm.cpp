#include "ui/Kelvane_fm.h"

#include "platform/Beep.h"
#include "settings/IniFile.h"
#include "tracking/OutputSamples.h"
#include "ui/Accessibility.h"
#include "ui/Autostart.h"
#include "ui/CalibrationDialog.h"
#include "ui/EngineLink.h"
#include "ui/FocusRings.h"
#include "ui/HotKeyEdit.h"
#include "ui/KelvaneHotkeys.h"
#include "ui/KelvaneOutputs.h"
#include "ui/KelvaneTray.h"
#include "ui/ResponseCfg.h"
#include "ui/UrlLink.h"
#include "ui/VideoControls.h"
#include "ui/VideoWidget.h"
#include "ui_KelvaneAbout.h"
#include "ui_KelvaneCam.h"
#include "ui_KelvaneCurves.h"
#include "ui_KelvaneDebug.h"
#include "ui_KelvaneGlobal.h"
#include "ui_KelvaneKeys.h"
#include "ui_KelvaneOutput.h"
#include "ui_KelvaneProfile.h"
#include "ui_KelvaneSetup.h"
#include "ui_Kelvane_fm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cstdio>

#ifndef KELVANE_VERSION
#define KELVANE_VERSION "0.0.0"
#endif

namespace ui {

namespace {

// The refresh rate assumed when the screen does not tell its own.
constexpr double kFallbackRefreshRate = 60;

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// Line breaks of the design's texts ("\r\n") as Qt shows them.
QString lines(const char* text) {
    return QString::fromUtf8(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QString number(int value) {
    return QString::number(value);
}

// Sets a control without running its change handler.
template <typename Widget, typename Call>
void quietly(Widget* widget, Call call) {
    const QSignalBlocker blocker(widget);
    call(widget);
}

// The hint delays of the application.
class HintStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ToolTip_WakeUpDelay) {
            return kHintPauseMs;
        }
        if (hint == SH_ToolTip_FallAsleepDelay) {
            return kHintHideMs;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The images of the point states (`imlistPointState`), drawn by code.
QPixmap pointStateImage(PointImage image, int size) {
    const QColor colours[3] = {QColor(150, 150, 150), QColor(220, 40, 40), QColor(40, 200, 40)};
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor c = colours[static_cast<int>(image)];
    painter.setPen(c.darker(180));
    painter.setBrush(c);
    painter.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    return pixmap;
}

void setLabelColour(QLabel* label, StatusColour colour) {
    const std::optional<Rgb> rgb = colourOf(colour);
    const QColor wanted = rgb ? QColor(rgb->red, rgb->green, rgb->blue)
                              : QApplication::palette().color(QPalette::Button);
    if (label->palette().color(QPalette::Window) == wanted) {
        return; // a new palette costs a restyle of the label
    }
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, wanted);
    label->setPalette(palette);
}

// Labels that change every frame get a fixed size for their widest text, so that a new text
// repaints the label without laying out the window again.
void fixWidthFor(QLabel* label, const QString& widest) {
    const QSize hint = label->sizeHint();
    const int width =
        std::max(label->minimumWidth(), label->fontMetrics().horizontalAdvance(widest) +
                                            2 * label->margin() + 2 * label->frameWidth() + 2);
    label->setFixedSize(width, hint.height());
}

} // namespace

// ---------------------------------------------------------------------------------------
// Dialogs

void QtDialogs::error(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, QString::fromUtf8(text::kTitle), text);
}

void QtDialogs::message(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QString::fromUtf8(text::kTitle), text);
}

QMessageBox::StandardButton QtDialogs::question(QWidget* parent, const QString& text,
                                                QMessageBox::StandardButtons buttons) {
    return QMessageBox::question(parent, QString::fromUtf8(text::kTitle), text, buttons);
}

QMessageBox::StandardButton QtDialogs::warning(QWidget* parent, const QString& text) {
    return QMessageBox::warning(parent, QString::fromUtf8(text::kTitle), text,
                                QMessageBox::Ok | QMessageBox::Abort);
}

QString QtDialogs::openFile(QWidget* parent, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

// ---------------------------------------------------------------------------------------
// Creation

TfmKelvane::TfmKelvane(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), form_(std::make_unique<Ui::TfmKelvane>()),
      cam_(std::make_unique<Ui::KelvaneCam>()),
      profilePage_(std::make_unique<Ui::KelvaneProfile>()),
      output_(std::make_unique<Ui::KelvaneOutput>()),
      curves_(std::make_unique<Ui::KelvaneCurves>()), keys_(std::make_unique<Ui::KelvaneKeys>()),
      global_(std::make_unique<Ui::KelvaneGlobal>()), setup_(std::make_unique<Ui::KelvaneSetup>()),
      about_(std::make_unique<Ui::KelvaneAbout>()), debug_(std::make_unique<Ui::KelvaneDebug>()) {
    if (options_.dialogs == nullptr) {
        ownDialogs_ = std::make_unique<QtDialogs>();
        dialogs_ = ownDialogs_.get();
    } else {
        dialogs_ = options_.dialogs;
    }
    form_->setupUi(this);
    cam_->setupUi(form_->tsCam);
    profilePage_->setupUi(form_->tsProfile);
    output_->setupUi(form_->tsOutput);
    curves_->setupUi(form_->tsCurves);
    keys_->setupUi(form_->tsKeys);
    global_->setupUi(form_->tsGlobal);
    setup_->setupUi(form_->tsSetup);
    about_->setupUi(form_->tsAbout);
    debug_->setupUi(form_->tsDebug);
    resize(kClientWidth, kClientHeight);
    form_->splitterColumns->setStretchFactor(0, 0);
    form_->splitterColumns->setStretchFactor(1, 1);
    form_->splitterHead->setSizes({300, 190});

    // The popup menu of the head panel: the eight display aids.
    headMenu_ = new QMenu(this);
    const char* aids[kHeadAidCount] = {
        "White sky", "Wireframe sphere",   "Axes",           "Labels", "Tracking axes",
        "Limit box", "Absolute limit box", "Rotation limits"};
    for (int i = 0; i < kHeadAidCount; ++i) {
        headAidItems_[i] = headMenu_->addAction(QString::fromUtf8(aids[i]));
        headAidItems_[i]->setCheckable(true);
    }

    tray_ = new TKelvaneTray(this, TKelvaneTray::Actions{
                                       [this] { form_->butStart->click(); },
                                       [this] { return form_->butStart->text(); },
                                       [this] { close(); },
                                   });
    connect(tray_, &TKelvaneTray::afterRestore, this, &TfmKelvane::trayRestored);
    connect(tray_, &TKelvaneTray::afterMinimize, this, &TfmKelvane::trayMinimized);
    connect(tray_, &TTrayIcon::trayUnavailable, this, [this] {
        form_->laTrayNotice->setText(QString::fromUtf8(text::kNoTray));
        form_->laTrayNotice->show();
    });

    timerKey_ = new QTimer(this);
    timerKey_->setInterval(kKeyTimerMs);
    connect(timerKey_, &QTimer::timeout, this, &TfmKelvane::timerKeyTimer);

    // imlistPointState, drawn once.
    pointStateImages_ = {pointStateImage(PointImage::Grey, 14),
                         pointStateImage(PointImage::Red, 14),
                         pointStateImage(PointImage::Green, 14)};
    fillControlTables();
    // PopCurve: presets and "Copy to" for the panel that was right-clicked.
    popCurve_ = new CurvePopupMenu(this);
    popCurve_->setEditors(curvePanels_);
    connectHandlers();
    for (int i = 0; i < kPointImageCount; ++i) {
        setPointImage(i, PointImage::Grey);
    }
    videoControls_ = std::make_unique<VideoControls>(VideoControls::Controls{
        cam_->combDevices, form_->butStart, cam_->butCamera, cam_->butStream,
        cam_->butForceExposure, outputBoxes_[OutputSwitch::Mouse], cam_->VideoWindow1});
    cam_->VideoWindow1->hide();
    resetRateLabels();
    form_->PageControl1->setCurrentIndex(Page::Cam);
    describeForScreenReaders(this);
    for (QLabel* label : imageLabels_) {
        fixWidthFor(label, QStringLiteral("0: (-8888, -8888)"));
    }
    for (int a = 0; a < kAxisCount; ++a) {
        fixWidthFor(poseLabels_[a], QStringLiteral("-8888.88"));
        fixWidthFor(smoothingLabels_[a], QStringLiteral("8888.8"));
    }
    fixWidthFor(form_->laFPS, QStringLiteral("8888"));
    fixWidthFor(form_->laJitter, QStringLiteral("888"));
    fixWidthFor(form_->laZoomingDeadzoneMultiplier, QStringLiteral("88.8"));
    // The track bars' values: three digits in the font the window has.
    for (const auto* labels :
         {&laGameSensitivity_, &laGameDeadzone_, &laGlobalSensitivity_, &laGlobalDeadzone_}) {
        for (QLabel* label : *labels) {
            fixWidthFor(label, QStringLiteral("888"));
        }
    }
    for (QLabel* label : offsetLabels_) {
        fixWidthFor(label, QStringLiteral("888"));
    }
    // The view combo shows its longest item ("First Person") whole. The buttons beside it and
    // the page buttons take the width their captions need rather than the style's usual
    // minimum, so that the design's width holds them all.
    form_->combView->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto fitCaptions = [](QAbstractButton* button, std::initializer_list<const char*> captions,
                          int extra) {
        int widest = 0;
        for (const char* caption : captions) {
            widest = std::max(widest, button->fontMetrics().horizontalAdvance(caption));
        }
        button->setMinimumWidth(widest + extra);
    };
    fitCaptions(form_->btCenter, {"Center"}, 10);
    fitCaptions(form_->butStart, {"Start", "Stop", "Resume"},
                form_->butStart->iconSize().width() + 12);
    for (QToolButton* button : pageButtons_) {
        button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 8);
    }
}

void TfmKelvane::fitMinimumSize() {
    // The design's size, or larger where a larger font needs it, so that no text is cut.
    form_->combView->setMinimumWidth(form_->combView->sizeHint().width());
    if (layout() != nullptr) {
        layout()->activate();
    }
    QSize minimum = minimumSizeHint().expandedTo(QSize(kClientWidth, kClientHeight));
    // The pages' minimum leaves out their wrapped notes, whose height follows their width.
    const QStackedWidget* pages = form_->PageControl1;
    int pageHeight = 0;
    for (int i = 0; i < pages->count(); ++i) {
        const QWidget* page = pages->widget(i);
        if (page->hasHeightForWidth()) {
            pageHeight = std::max(pageHeight, page->heightForWidth(pages->width()));
        }
    }
    if (pageHeight > pages->height()) {
        minimum.setHeight(std::max(minimum.height(), height() + pageHeight - pages->height()));
    }
    setMinimumSize(minimum);
    resize(size().expandedTo(minimum));
}

TfmKelvane::~TfmKelvane() {
    if (engine_ && !closed_) {
        try {
            if (link_ != nullptr) {
                link_->stop();
            }
            engine_->setFrameReadyNotify({});
            engine_->Close();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kelvane: %s\n", e.what());
        }
    }
}

void TfmKelvane::fillControlTables() {
    imageLabels_ = {form_->laImg1, form_->laImg2, form_->laImg3, form_->laImg4};
    poseLabels_ = {form_->laYaw,  form_->laPitch, form_->laRoll,
                   form_->laPanX, form_->laPanY,  form_->laPanZ};
    smoothingLabels_ = {form_->laYawDZ,  form_->laPitchDZ, form_->laRollDZ,
                        form_->laPanXDZ, form_->laPanYDZ,  form_->laPanZDZ};
    auto* p = profilePage_.get();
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
    auto* g = global_.get();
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
    optionBoxes_ = {g->cbLaunchatStartup, g->cbStartMinimized,  g->cbConfirmClose,
                    g->cbAutoMinimize,    g->cbAutoLoadProfile, g->cbAutoSaveProfile};
    auto* o = output_.get();
    tbKeyOutputThreshold_ = {o->tbKeyOutputYawThreshold,  o->tbKeyOutputPitchThreshold,
                             o->tbKeyOutputRollThreshold, o->tbKeyOutputPanXThreshold,
                             o->tbKeyOutputPanYThreshold, o->tbKeyOutputPanZThreshold};
    cbKeyOutputAutoPress_ = {o->cbKeyOutputYawAutoPress,  o->cbKeyOutputPitchAutoPress,
                             o->cbKeyOutputRollAutoPress, o->cbKeyOutputPanXAutoPress,
                             o->cbKeyOutputPanYAutoPress, o->cbKeyOutputPanZAutoPress};
    keyOutputKeys_ = {{{o->hkKeyOutputYawPos, o->hkKeyOutputYawNeg},
                       {o->hkKeyOutputPitchPos, o->hkKeyOutputPitchNeg},
                       {o->hkKeyOutputRollPos, o->hkKeyOutputRollNeg},
                       {o->hkKeyOutputPanXPos, o->hkKeyOutputPanXNeg},
                       {o->hkKeyOutputPanYPos, o->hkKeyOutputPanYNeg},
                       {o->hkKeyOutputPanZPos, o->hkKeyOutputPanZNeg}}};
    outputBoxes_ = {o->cbTIROutput,    o->cbMouseOutput,      o->cbJoystickOutput,
                    o->cbKeymapOutput, o->cbSimConnectOutput, o->cbFSOutput};
    mouseSources_ = {o->combMouseXSource, o->combMouseYSource, o->combMouseWheelSource};
    auto* c = curves_.get();
    curvePanels_ = {c->YawCfg, c->PitchCfg, c->RollCfg, c->PanXCfg, c->PanYCfg, c->PanZCfg};
    pageButtons_ = {form_->sbPage1, form_->sbPage2, form_->sbPage3, form_->sbPage4, form_->sbPage5,
                    form_->sbPage6, form_->sbPage7, form_->sbPage8, form_->sbPage9};
    auto* s = setup_.get();
    trackButtons_ = {s->sbTrack1P, s->sbTrack3PClip, s->sbTrack3PCap, s->sbTrack4P};
    pointImages_ = {form_->imPoint1, form_->imPoint2, form_->imPoint3, form_->imPoint4,
                    form_->imPoint5};
    auto* k = keys_.get();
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
    offsetBars_ = {s->tb3POffsetYX, s->tb3POffsetXX, s->tb3POffsetXY, s->tb3POffsetXZ};
    offsetLabels_ = {s->la3POffsetYX, s->la3POffsetXX, s->la3POffsetXY, s->la3POffsetXZ};
    clipFields_ = {s->ed3PClipz1, s->ed3PClipy1, s->ed3PClipz2, s->ed3PClipy2};
    capFields_ = {s->ed3PCapx, s->ed3PCapy, s->ed3PCapz};
    fourPointFields_ = {s->ed4Px1, s->ed4Py1, s->ed4Pz1, s->ed4Py2, s->ed4Pz2};

    // The spin boxes' own edit fields carry the names of the design's edit fields.
    if (auto* edit = s->udNumExtraInterpSamples->findChild<QLineEdit*>()) {
        edit->setObjectName(QStringLiteral("edManualInterp"));
    }
    if (auto* edit = s->udInterpWebcamFPS->findChild<QLineEdit*>()) {
        edit->setObjectName(QStringLiteral("edInterpWebcamFPS"));
    }
    if (auto* edit = o->udPPJoyController->findChild<QLineEdit*>()) {
        edit->setObjectName(QStringLiteral("edPPJoyController"));
    }
}

void TfmKelvane::connectHandlers() {
    for (QToolButton* button : pageButtons_) {
        connect(button, &QToolButton::clicked, this, [this, button] { sbPageChange(button); });
    }
    connect(form_->butStart, &QPushButton::clicked, this, &TfmKelvane::butStartClick);
    connect(form_->btCenter, &QPushButton::clicked, this, &TfmKelvane::btCenterClick);
    connect(form_->combView, &QComboBox::currentIndexChanged, this, &TfmKelvane::combViewChange);
    connect(cam_->combDevices, &QComboBox::activated, this, &TfmKelvane::combDevicesChange);
    connect(cam_->tbSeuil, &QSlider::valueChanged, this, &TfmKelvane::tbSeuilChange);
    connect(cam_->butCamera, &QPushButton::clicked, this, &TfmKelvane::cameraPageRequested);
    connect(cam_->butStream, &QPushButton::clicked, this, &TfmKelvane::streamPageRequested);
    connect(cam_->butForceExposure, &QPushButton::clicked, this,
            &TfmKelvane::forceExposureRequested);
    cam_->VideoWindow1->SetFrameSource(
        [this] { return engine_ ? engine_->latestPicture() : std::nullopt; });

    for (int m = 0; m < kTrackingMethodCount; ++m) {
        connect(trackButtons_[m], &QToolButton::clicked, this,
                [this, m] { sbTrackingMethodClick(m); });
    }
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
    connect(setup_->rbClipMountLeft, &QRadioButton::clicked, this, [this] { rgClipMountClick(0); });
    connect(setup_->rbClipMountRight, &QRadioButton::clicked, this,
            [this] { rgClipMountClick(1); });
    for (int i = 0; i < kOffset3PtsCount; ++i) {
        connect(offsetBars_[i], &QSlider::valueChanged, this, [this, i] { tb3POffsetChange(i); });
    }
    connect(setup_->butOffsetDefault, &QPushButton::clicked, this,
            &TfmKelvane::butOffsetDefaultClick);
    connect(setup_->butOffsetCalibrate, &QPushButton::clicked, this,
            &TfmKelvane::butOffsetCalibrateClick);
    connect(setup_->cbPrecisePose, &QCheckBox::clicked, this, &TfmKelvane::cbPrecisePoseClick);
    connect(setup_->udFieldOfView, &QSpinBox::valueChanged, this, &TfmKelvane::udFieldOfViewChange);
    connect(setup_->udNumExtraInterpSamples, &QSpinBox::valueChanged, this,
            &TfmKelvane::udNumExtraInterpSamplesClick);
    connect(setup_->cbAutoInterp, &QCheckBox::clicked, this, &TfmKelvane::cbAutoInterpClick);
    connect(setup_->udInterpWebcamFPS, &QSpinBox::valueChanged, this,
            &TfmKelvane::udInterpWebcamFPSClick);

    for (int a = 0; a < kAxisCount; ++a) {
        connect(tbGameSensitivity_[a], &QSlider::valueChanged, this,
                [this, a] { tbSensitivityChange(true, a); });
        connect(tbGameDeadzone_[a], &QSlider::valueChanged, this,
                [this, a] { tbDeadzoneChange(true, a); });
        connect(tbGlobalSensitivity_[a], &QSlider::valueChanged, this,
                [this, a] { tbSensitivityChange(false, a); });
        connect(tbGlobalDeadzone_[a], &QSlider::valueChanged, this,
                [this, a] { tbDeadzoneChange(false, a); });
        connect(cbGameInvert_[a], &QCheckBox::toggled, this, [this, a] { cbInvertClick(true, a); });
        connect(cbGlobalInvert_[a], &QCheckBox::toggled, this,
                [this, a] { cbInvertClick(false, a); });
        connect(cbAxisEnabled_[a], &QCheckBox::toggled, this, [this, a] { cbAxisEnabledClick(a); });
        connect(tbKeyOutputThreshold_[a], &QSlider::valueChanged, this,
                [this, a] { tbKeyOutputThresholdChange(a); });
        connect(cbKeyOutputAutoPress_[a], &QCheckBox::toggled, this,
                [this, a] { cbKeyOutputAutoPressClick(a); });
    }
    auto* p = profilePage_.get();
    connect(p->tbGameDeadzoneZooming, &QSlider::valueChanged, this,
            &TfmKelvane::tbGameDeadzoneZoomingChange);
    connect(p->tbAverage, &QSlider::valueChanged, this, &TfmKelvane::tbAverageChange);
    connect(p->tbDynamicDeadzone, &QSlider::valueChanged, this,
            &TfmKelvane::tbDynamicDeadzoneChange);
    connect(p->tbPointDeadzone, &QSlider::valueChanged, this, &TfmKelvane::tbPointDeadzoneChange);
    connect(p->tbSmoothStable, &QSlider::valueChanged, this, &TfmKelvane::tbSmoothStableChange);
    connect(p->tbSmoothRaw, &QSlider::valueChanged, this, &TfmKelvane::tbSmoothRawChange);
    auto* g = global_.get();
    connect(g->tbGlobalDeadzoneZooming, &QSlider::valueChanged, this,
            &TfmKelvane::tbGlobalDeadzoneZoomingChange);
    connect(g->cbAutoCentering, &QCheckBox::toggled, this, &TfmKelvane::cbAutoCenteringClick);
    connect(g->tbAutoCenteringSpeed, &QSlider::valueChanged, this,
            &TfmKelvane::tbAutoCenteringSpeedChange);
    for (int i = 0; i < kBinaryOptionCount; ++i) {
        connect(optionBoxes_[i], &QCheckBox::clicked, this, [this, i] { cbOptionsClick(i); });
    }
    for (int i = 0; i < kOutputCount; ++i) {
        connect(outputBoxes_[i], &QCheckBox::toggled, this, [this, i] { cbOutputClick(i); });
    }
    for (int c = 0; c < kMouseChannelCount; ++c) {
        connect(mouseSources_[c], &QComboBox::currentIndexChanged, this,
                [this, c] { combMouseSourceSelect(c); });
    }
    auto* o = output_.get();
    connect(o->cbMouseAutopan, &QCheckBox::clicked, this,
            [this, o] { cbMouseModeClick(o->cbMouseAutopan); });
    connect(o->cbMouseAbsolute, &QCheckBox::clicked, this,
            [this, o] { cbMouseModeClick(o->cbMouseAbsolute); });
    connect(o->tbMouseWheelScale, &QSlider::valueChanged, this,
            &TfmKelvane::tbMouseWheelScaleChange);
    connect(o->cbMiddleMouse, &QCheckBox::toggled, this, &TfmKelvane::cbMiddleMouseClick);
    connect(o->udPPJoyController, &QSpinBox::valueChanged, this,
            &TfmKelvane::udPPJoyControllerClick);

    for (TResponseCfg* panel : curvePanels_) {
        connect(panel, &TResponseCfg::OnCurveChanged, this, &TfmKelvane::curvePanelChanged);
    }
    for (int i = 0; i < kHeadAidCount; ++i) {
        connect(headAidItems_[i], &QAction::triggered, this, [this, i] { headAidClick(i); });
    }
    connect(form_->paHead, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { headMenu_->popup(form_->paHead->mapToGlobal(at)); });
    connect(form_->splitterColumns, &QSplitter::splitterMoved, this, &TfmKelvane::headViewResized);
    connect(form_->splitterHead, &QSplitter::splitterMoved, this, &TfmKelvane::headViewResized);
}

void TfmKelvane::SetProfileManager(ProfileManagerSeam* manager) {
    profileManager_ = manager;
    if (profileManager_ != nullptr && engine_) {
        profileManager_->SetAutoLoad(
            engine_->config().GetBinaryOptions(BinaryOption::AutoLoadProfile));
        profileManager_->SetAutoSave(
            engine_->config().GetBinaryOptions(BinaryOption::AutoSaveProfile));
    }
    RefreshTitle();
}

// ---------------------------------------------------------------------------------------
// Start-up

bool TfmKelvane::Start() {
    engine_ = options_.makeEngine(static_cast<EngineListener&>(*this));
    try {
        engine_->Start();
    } catch (const AlreadyRunningError&) {
        // A second copy ends here: the engine created, read and wrote nothing.
        dialogs_->error(this, QString::fromUtf8(text::kAnotherInstance));
        platform::beep();
        return false;
    } catch (const std::exception& e) {
        showError(qs(e.what()));
        return false;
    }
    link_ = new EngineLink(*engine_, this);
    started_ = true;
    updateFrameNoticeRate();
    // The curve panels edit the engine's curves.
    for (int a = 0; a < kAxisCount; ++a) {
        curvePanels_[a]->setCurve(engine_->responseCurve(a));
    }
    // The head display in paHead; the camera buttons; the profile manager in gpProfiles.
    connectHeadDisplay();
    createHeadDisplay();
    connectCameraButtons();
    createProfilesMngr();
    // The hotkeys and the outputs' devices, before a profile reaches their fields.
    hotkeyGlue_ = std::make_unique<TWindowHotkeys>(*this);
    outputGlue_ = std::make_unique<TWindowOutputs>(*this);

    ApplyConfiguration();
    // The profile manager selects the configured profile, which applies it.
    selectConfiguredProfile();
    setVersionText();
    setLinks();
    applyHints();
    // The hotkeys' input ("Failed to init DX keyboard"), then the SimConnect library.
    hotkeyGlue_->Start();
    outputGlue_->Start();
    timerKey_->start();

    const TConfig& config = engine_->config();
    startInTray_ = options_.arguments.contains(QStringLiteral("/tray")) ||
                   config.GetBinaryOptions(BinaryOption::StartMinimized);
    return true;
}

void TfmKelvane::ShowAtStart() {
    // Centred on the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    if (!startInTray_) {
        show();
        return;
    }
    if (tray_->TrayAvailable()) {
        // Straight into the tray: the window is never shown.
        setWindowState(windowState() | Qt::WindowMinimized);
        tray_->Minimize();
        hide();
    } else {
        showMinimized();
        tray_->Minimize();
    }
}

void TfmKelvane::applyHints() {
    if (dynamic_cast<HintStyle*>(QApplication::style()) == nullptr) {
        QApplication::setStyle(new HintStyle(QApplication::style()->name()));
    }
    QPalette tips = QToolTip::palette();
    tips.setColor(QPalette::ToolTipBase, QColor(kHintRed, kHintGreen, kHintBlue));
    tips.setColor(QPalette::ToolTipText, Qt::black);
    QToolTip::setPalette(tips);
    for (int a = 0; a < kAxisCount; ++a) {
        tbGameSensitivity_[a]->setToolTip(lines(text::kSensitivityHint));
        tbGlobalSensitivity_[a]->setToolTip(lines(text::kSensitivityHint));
        tbGameDeadzone_[a]->setToolTip(lines(text::kDeadzoneHint));
        tbGlobalDeadzone_[a]->setToolTip(lines(text::kDeadzoneHint));
    }
    profilePage_->tbGameDeadzoneZooming->setToolTip(lines(text::kZoomingHint));
    global_->tbGlobalDeadzoneZooming->setToolTip(lines(text::kZoomingHint));
    profilePage_->tbDynamicDeadzone->setToolTip(lines(text::kDynamicHint));
    global_->cbAutoLoadProfile->setToolTip(lines(text::kAutoLoadHint));
    for (QWidget* widget : findChildren<QWidget*>()) {
        widget->setToolTipDuration(kHintHideMs);
    }
}

void TfmKelvane::setVersionText() {
    QString version = QStringLiteral("\nKelvane ") + QStringLiteral(KELVANE_VERSION);
    const ComponentVersions versions = engine_->componentVersions();
    if (versions.filter) {
        version += QStringLiteral("\nKelvaneFilter ") + qs(*versions.filter);
    }
    if (versions.gameClient) {
        if (!versions.gameClientError.empty()) {
            dialogs_->message(this, qs(versions.gameClientFile.string()) + QStringLiteral("\n") +
                                        qs(versions.gameClientError));
        }
        version += QStringLiteral("\nNPClient ") + qs(*versions.gameClient);
    }
    about_->laVersion->setText(version);
}

void TfmKelvane::setLinks() {
    const std::pair<TUrlLink*, std::filesystem::path> links[] = {
        {about_->laLinkReadme, options_.readmeFile},
        {about_->laLinkLicence, options_.licenceFile},
        {about_->laLinkFolder, options_.programFolder},
        {about_->laLinkSettings, options_.settingsFolder},
    };
    std::error_code ec;
    for (const auto& [link, path] : links) {
        // All four are shown; one whose target is missing is disabled and says so.
        const bool exists = !path.empty() && std::filesystem::exists(path, ec);
        link->setText(qs(path.string()));
        link->setEnabled(exists);
        link->setToolTip(exists ? QString()
                                : QString::fromUtf8(text::kLinkMissing).arg(qs(path.string())));
        if (auto* caption = findChild<QLabel*>(link->objectName() + QStringLiteral("Caption"))) {
            caption->setEnabled(exists);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Apply configuration and profile

void TfmKelvane::ApplyConfiguration() {
    const TConfig& config = engine_->config();
    // 1. The tracking-model button of the stored method.
    const std::uint8_t method =
        config.Tracking_Method < kTrackingMethodCount ? config.Tracking_Method.load() : 0;
    trackButtons_[method]->setChecked(true);
    sbTrackingMethodClick(method);
    // 2. Threshold and the filter build.
    quietly(cam_->tbSeuil, [&](QSlider* s) { s->setValue(config.Threshold); });
    tbSeuilChange(cam_->tbSeuil->value());
    cam_->laKelvaneFilter->setText(qs(engine_->filterBuildName()));
    // 3. Clip mount and the four offsets, in index order.
    const int mount = config.LeftClipMount == 1 ? 1 : 0;
    (mount == 0 ? setup_->rbClipMountLeft : setup_->rbClipMountRight)->setChecked(true);
    rgClipMountClick(mount);
    for (int i = 0; i < kOffset3PtsCount; ++i) {
        quietly(offsetBars_[i], [&](QSlider* s) { s->setValue(config.GetOffset3Pts(i)); });
        tb3POffsetChange(i);
    }
    // 4. Digits-only edits: set at creation (validators).
    // 5. Interpolation.
    quietly(setup_->udNumExtraInterpSamples,
            [&](QSpinBox* s) { s->setValue(config.NumberInterpolationSamples - 1); });
    udNumExtraInterpSamplesClick(setup_->udNumExtraInterpSamples->value());
    quietly(setup_->cbAutoInterp,
            [&](QCheckBox* c) { c->setChecked(config.AutoNumberInterpolationSamples); });
    cbAutoInterpClick();
    quietly(setup_->cbPrecisePose, [&](QCheckBox* c) { c->setChecked(config.PrecisePose); });
    quietly(setup_->udFieldOfView, [&](QSpinBox* s) { s->setValue(config.FieldOfView); });
    setup_->udFieldOfView->setEnabled(config.PrecisePose);
    quietly(setup_->udInterpWebcamFPS, [&](QSpinBox* s) { s->setValue(config.InterpWebcamFPS); });
    udInterpWebcamFPSClick(setup_->udInterpWebcamFPS->value());
    // 6. The model of the method, and the dimensions as rounded absolute values.
    try {
        engine_->selectTrackingMethod(method);
    } catch (const std::exception& e) {
        showError(qs(e.what()));
    }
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
    if (config.FourPoint.size() >= 3) {
        fourPointFields_[FourPointField::X1]->setText(qs(dimensionText(config.FourPoint[1].x)));
        fourPointFields_[FourPointField::Y1]->setText(qs(dimensionText(config.FourPoint[1].y)));
        fourPointFields_[FourPointField::Z1]->setText(qs(dimensionText(config.FourPoint[1].z)));
        fourPointFields_[FourPointField::Y2]->setText(qs(dimensionText(config.FourPoint[2].y)));
        fourPointFields_[FourPointField::Z2]->setText(qs(dimensionText(config.FourPoint[2].z)));
    }
    // 7. Global sensitivity and smoothing.
    for (int a = 0; a < kAxisCount; ++a) {
        quietly(tbGlobalSensitivity_[a],
                [&](QSlider* s) { s->setValue(config.GetSensitivity(a)); });
        laGlobalSensitivity_[a]->setText(number(config.GetSensitivity(a)));
        quietly(tbGlobalDeadzone_[a], [&](QSlider* s) { s->setValue(config.GetDeadzone(a)); });
        laGlobalDeadzone_[a]->setText(number(config.GetDeadzone(a)));
    }
    // 8. The head aids.
    for (int i = 0; i < kHeadAidCount; ++i) {
        headAidItems_[i]->setChecked(config.GetHeadAids(i));
    }
    headAidItems_[3]->setEnabled(headAidItems_[2]->isChecked());
    emit headAidsChanged(HeadAids());
    // 9. Global zoom smoothing and inversion.
    quietly(global_->tbGlobalDeadzoneZooming, [&](QSlider* s) { s->setValue(config.Zooming); });
    global_->laGlobalDeadzoneZooming->setText(number(config.Zooming));
    for (int a = 0; a < kAxisCount; ++a) {
        quietly(cbGlobalInvert_[a], [&](QCheckBox* c) { c->setChecked(config.GetInverted(a)); });
    }
    // 10. Auto-centring, with its handlers.
    quietly(global_->cbAutoCentering, [&](QCheckBox* c) { c->setChecked(config.AutoCentering); });
    cbAutoCenteringClick();
    quietly(global_->tbAutoCenteringSpeed,
            [&](QSlider* s) { s->setValue(config.AutoCenteringSpeed); });
    tbAutoCenteringSpeedChange(global_->tbAutoCenteringSpeed->value());
    // 11. The options.
    for (int i = 0; i < kBinaryOptionCount; ++i) {
        quietly(optionBoxes_[i], [&](QCheckBox* c) { c->setChecked(config.GetBinaryOptions(i)); });
    }
}

void TfmKelvane::ApplyProfile() {
    loading_ = true;
    // The engine's part first: point filters, dynamic scale, smoothing modes off, curves; the
    // panels then build the curves' final tables.
    engine_->applyProfile();
    const TProfile& profile = engine_->profile();
    auto* p = profilePage_.get();
    // 1. Average, with its handler.
    quietly(p->tbAverage, [&](QSlider* s) { s->setValue(profile.Average); });
    tbAverageChange(p->tbAverage->value());
    // 2. Game sensitivity and smoothing.
    for (int a = 0; a < kAxisCount; ++a) {
        quietly(tbGameSensitivity_[a], [&](QSlider* s) { s->setValue(profile.GetSensitivity(a)); });
        laGameSensitivity_[a]->setText(number(profile.GetSensitivity(a)));
        quietly(tbGameDeadzone_[a], [&](QSlider* s) { s->setValue(profile.GetDeadzone(a)); });
        laGameDeadzone_[a]->setText(number(profile.GetDeadzone(a)));
    }
    // 3. Game inversion and axis enable.
    for (int a = 0; a < kAxisCount; ++a) {
        quietly(cbGameInvert_[a], [&](QCheckBox* c) { c->setChecked(profile.GetInverted(a)); });
        quietly(cbAxisEnabled_[a], [&](QCheckBox* c) { c->setChecked(profile.GetAxisEnabled(a)); });
    }
    // 4. Zoom smoothing, dynamic (with its handler), point smoothing.
    quietly(p->tbGameDeadzoneZooming, [&](QSlider* s) { s->setValue(profile.Zooming); });
    p->laGameDeadzoneZooming->setText(number(profile.Zooming));
    quietly(p->tbDynamicDeadzone, [&](QSlider* s) { s->setValue(profile.Dynamic); });
    tbDynamicDeadzoneChange(p->tbDynamicDeadzone->value());
    quietly(p->tbPointDeadzone, [&](QSlider* s) { s->setValue(profile.Point); });
    p->laPointDeadzone->setText(number(profile.Point));
    // 5. The curve panels take the profile's points; then the curve change and the title.
    for (int a = 0; a < kAxisCount; ++a) {
        curvePanels_[a]->SetControlPoints(profile.CurvePointsOf(a));
    }
    emit applyCurves();
    CurveChanged();
    RefreshTitle();
    // 6. Outputs, mouse switches, the joystick controller (with its handler).
    for (int i = 0; i < kOutputCount; ++i) {
        quietly(outputBoxes_[i], [&](QCheckBox* c) { c->setChecked(profile.GetOutput(i)); });
    }
    if (outputGlue_) {
        outputGlue_->OutputBoxesApplied();
    }
    auto* o = output_.get();
    quietly(o->cbMiddleMouse, [&](QCheckBox* c) { c->setChecked(profile.MiddleMouse); });
    quietly(o->cbMouseAbsolute, [&](QCheckBox* c) { c->setChecked(profile.MouseAbsolute); });
    quietly(o->udPPJoyController, [&](QSpinBox* s) { s->setValue(profile.PPJoyControllerNumber); });
    udPPJoyControllerClick(o->udPPJoyController->value());
    // 7. Hotkeys: texts, beeps, holds from entry 1 on (entry 0's hold is not the profile's).
    for (int i = 0; i < kHotkeyControlCount; ++i) {
        quietly(hotkeys_[i], [&](THotKeyEdit* h) { h->setShortcutText(qs(profile.GetHotkey(i))); });
        quietly(hotkeyBeeps_[i], [&](QCheckBox* c) { c->setChecked(profile.GetHotkeyBeep(i)); });
        if (i >= 1) {
            quietly(hotkeyHolds_[i],
                    [&](QCheckBox* c) { c->setChecked(profile.GetHotkeyHold(i)); });
        }
    }
    emit applyHotkeys();
    // 8. Key outputs.
    for (int a = 0; a < kAxisCount; ++a) {
        quietly(tbKeyOutputThreshold_[a],
                [&](QSlider* s) { s->setValue(profile.GetOutputKeyThreshold(a)); });
        quietly(cbKeyOutputAutoPress_[a],
                [&](QCheckBox* c) { c->setChecked(profile.GetOutputKeyAutoPress(a)); });
        for (int d = 0; d < 2; ++d) {
            quietly(keyOutputKeys_[a][d],
                    [&](THotKeyEdit* h) { h->setShortcutText(qs(profile.GetOutputKey(a, d))); });
        }
    }
    emit applyKeyOutputs();
    // 9. Smoothing multipliers; the modes off.
    quietly(p->tbSmoothStable, [&](QSlider* s) { s->setValue(profile.SmoothStableMultiplier); });
    p->laSmoothStableValue->setText(number(profile.SmoothStableMultiplier));
    quietly(p->tbSmoothRaw, [&](QSlider* s) { s->setValue(profile.SmoothRawMultiplier); });
    p->laSmoothRawValue->setText(number(profile.SmoothRawMultiplier));
    // 10. Mouse sources, autopan, wheel scale.
    for (int c = 0; c < kMouseChannelCount; ++c) {
        const int item = profile.GetMouseSourceEnabled(c) && profile.GetMouseSource(c) < kAxisCount
                             ? profile.GetMouseSource(c) + 1
                             : 0;
        quietly(mouseSources_[c], [&](QComboBox* box) { box->setCurrentIndex(item); });
    }
    quietly(o->cbMouseAutopan, [&](QCheckBox* c) { c->setChecked(profile.MouseAutoPan); });
    quietly(o->tbMouseWheelScale, [&](QSlider* s) { s->setValue(profile.MouseWheelScale); });
    // 11. Hotkeys once more; loading done, nothing modified.
    emit applyHotkeys();
    loading_ = false;
    if (profileManager_ != nullptr) {
        profileManager_->SetModified(false);
    }
    RefreshTitle();
}

// ---------------------------------------------------------------------------------------
// Title, modified marking, curves

QString TfmKelvane::profileName() const {
    if (profileManager_ != nullptr) {
        return profileManager_->ProfileName();
    }
    return engine_ ? qs(engine_->profilePath().stem().string()) : QString();
}

void TfmKelvane::RefreshTitle() {
    QString title = QString::fromUtf8(text::kTitle) + QStringLiteral(" - ") + profileName();
    if (profileManager_ != nullptr && profileManager_->Modified()) {
        title += QString::fromUtf8(text::kModified);
    }
    setWindowTitle(title);
    tray_->SetHint(title);
}

void TfmKelvane::MarkProfileModified() {
    if (loading_ || profileManager_ == nullptr || (hotkeyGlue_ && hotkeyGlue_->Toggling())) {
        return;
    }
    profileManager_->SetModified(true);
    RefreshTitle();
}

void TfmKelvane::curvePanelChanged(TResponseCfg* sender) {
    for (int a = 0; a < kAxisCount; ++a) {
        if (curvePanels_[a] == sender) {
            CurvePoints points{};
            sender->GetControlPoints(points);
            engine_->updateProfile([&](TProfile& p) { p.CurvePointsOf(a) = points; });
        }
    }
    CurveChanged();
}

void TfmKelvane::CurveChanged() {
    MarkProfileModified();
    emit headCurveLimitsChanged();
}

void TfmKelvane::ProfileRenamed(const std::filesystem::path& path) {
    engine_->updateConfig([&](TConfig& c) { c.Profile = path.string(); });
    RefreshTitle();
}

// ---------------------------------------------------------------------------------------
// Status refresh and run state

void TfmKelvane::StatusRefresh() {
    if (tray_->Visible() || !engine_) {
        return;
    }
    const RefreshInput in = engine_->refreshInput();
    std::array<float, kAxisCount> head{};
    for (int a = 0; a < kAxisCount; ++a) {
        head[a] = in.axisValue[a] / (in.curveScale[a] != 0 ? in.curveScale[a] : 1.0f);
    }
    head[AxisIndex::Yaw] = -head[AxisIndex::Yaw];
    emit headPose(head, form_->cbZooming->isChecked());

    const RefreshView view = refresh_.Refresh(in);
    for (int i = 0; i < 4; ++i) {
        imageLabels_[i]->setText(qs(view.imagePointTexts[i]));
    }
    for (int a = 0; a < kAxisCount; ++a) {
        poseLabels_[a]->setText(qs(view.poseTexts[a]));
        smoothingLabels_[a]->setText(qs(view.smoothingTexts[a]));
    }
    form_->laKeyOutput->setText(qs(view.keyOutputText));
    form_->laZoomingDeadzoneMultiplier->setText(qs(view.multiplierText));
    setLabelColour(form_->laZoomingDeadzoneMultiplier, view.multiplierColour);
    form_->laSmoothStable->setEnabled(view.stableEnabled);
    form_->laSmoothRaw->setEnabled(view.rawEnabled);
    form_->laCenter->setEnabled(view.centerEnabled);
    if (view.fpsText) {
        form_->laFPS->setText(qs(*view.fpsText));
        setLabelColour(form_->laFPS, view.fpsColour);
    }
    if (view.jitterText) {
        form_->laJitter->setText(qs(*view.jitterText));
        setLabelColour(form_->laJitter, view.jitterColour);
    }
    for (int i = 0; i < kPointImageCount; ++i) {
        if (view.pointImages[i]) {
            setPointImage(i, *view.pointImages[i]);
        }
    }
    form_->paNumPointsWarning->setVisible(view.pointWarningVisible);
    tray_->SetTrackingStatus(engine_->trackingStatus());
}

void TfmKelvane::setPointImage(int index, PointImage image) {
    pointImageStates_[index] = image;
    pointImages_[index]->setPixmap(pointStateImages_[static_cast<std::size_t>(image)]);
}

void TfmKelvane::resetRateLabels() {
    form_->laJitter->setText(qs(jitterText(0)));
    form_->laFPS->setText(qs(frameRateText(0)));
    setLabelColour(form_->laJitter, StatusColour::ButtonFace);
    setLabelColour(form_->laFPS, StatusColour::ButtonFace);
}

void TfmKelvane::RunStateChanged(std::uint8_t runState) {
    if (runState == VideoState::Running) {
        // The demo switches to the three-point clip: the buttons show the method in use.
        const std::uint8_t method = engine_->config().Tracking_Method;
        if (method < kTrackingMethodCount) {
            trackButtons_[method]->setChecked(true);
            setup_->pcModels->setCurrentIndex(method);
        }
        refresh_.CaptureStarted();
        tray_->SetTrackingStatus(TrackingStatus::Searching);
    } else {
        const auto grey = refresh_.CaptureStopped();
        for (int i = 0; i < kPointImageCount; ++i) {
            setPointImage(i, grey[i]);
        }
        form_->paNumPointsWarning->hide();
        resetRateLabels();
        tray_->SetTrackingStatus(TrackingStatus::Stopped);
        if (runState == VideoState::Stopped) {
            cam_->VideoWindow1->Clear();
        }
    }
    showHeadDisplay(runState == VideoState::Running);
    updateVideoVisibility();
}

void TfmKelvane::updateVideoVisibility() {
    cam_->VideoWindow1->setVisible(engine_ && engine_->runState() != VideoState::Stopped);
    cam_->VideoWindow1->RefreshShown();
}

// ---------------------------------------------------------------------------------------
// Engine events

void TfmKelvane::gameAnnounced(std::int32_t id) {
    emit gameIdShown(id);
    if (engine_->config().GetBinaryOptions(BinaryOption::AutoMinimize)) {
        postMinimize();
    }
}

void TfmKelvane::outputFailed(OutputFailure output, const std::string& text) {
    if (output == OutputFailure::Joystick) {
        if (outputGlue_) {
            outputGlue_->JoystickFailed(text);
        }
    } else if (!text.empty()) {
        showError(qs(text));
    }
}

void TfmKelvane::showError(const QString& text) {
    dialogs_->error(this, text);
}

// ---------------------------------------------------------------------------------------
// Video state

void TfmKelvane::videoStateChanged(const VideoState& state) {
    videoControls_->apply(state);
}

// openCameraPage and openStreamPage: Kelvane_fm_camera.cpp.

// ---------------------------------------------------------------------------------------
// GameClientUi

void TfmKelvane::beep() {
    platform::beep();
}

bool TfmKelvane::warn(const std::string& text) {
    return dialogs_->warning(this, qs(text)) == QMessageBox::Ok;
}

std::optional<std::string> TfmKelvane::chooseFile(const std::string& description,
                                                  const std::string& pattern) {
    const QString file = dialogs_->openFile(this, qs(description) + QStringLiteral(" (") +
                                                      qs(pattern) + QStringLiteral(")"));
    if (file.isEmpty()) {
        return std::nullopt;
    }
    return file.toStdString();
}

void TfmKelvane::showError(const std::string& text) {
    showError(qs(text));
}

// ---------------------------------------------------------------------------------------
// Handlers: page buttons, bottom bar, camera page

void TfmKelvane::sbPageChange(QToolButton* sender) {
    for (int i = 0; i < kPageCount; ++i) {
        if (pageButtons_[i] != sender) {
            continue;
        }
        sender->setChecked(true);
        form_->PageControl1->setCurrentIndex(i);
        if (i == Page::Keys) {
            // No hotkey field keeps the focus (it would take the next key).
            form_->PageControl1->setFocus();
        }
        if (i == Page::Cam) {
            updateVideoVisibility();
        }
    }
}

void TfmKelvane::butStartClick() {
    try {
        engine_->startStop();
    } catch (const std::exception& e) {
        showError(qs(e.what()));
    }
}

void TfmKelvane::combDevicesChange(int index) {
    try {
        engine_->selectSource(index);
    } catch (const std::exception& e) {
        showError(qs(e.what()));
    }
    cam_->laKelvaneFilter->setText(qs(engine_->filterBuildName()));
}

void TfmKelvane::tbSeuilChange(int position) {
    cam_->laSeuil->setText(number(position));
    try {
        engine_->setThreshold(position);
    } catch (const std::exception& e) {
        showError(qs(e.what())); // "Failed to set IID_ISeuil.": capture goes on
    }
}

void TfmKelvane::btCenterClick() {
    engine_->centre();
}

void TfmKelvane::combViewChange(int index) {
    form_->cbZooming->setEnabled(index == 3);
    emit headViewChanged(index);
}

void TfmKelvane::headAidClick(int index) {
    if (index == 2) {
        // Labels need the axes.
        if (!headAidItems_[2]->isChecked()) {
            headAidItems_[3]->setChecked(false);
        }
        headAidItems_[3]->setEnabled(headAidItems_[2]->isChecked());
    }
    const std::array<bool, kHeadAidCount> aids = HeadAids();
    engine_->updateConfig([&](TConfig& c) {
        for (int i = 0; i < kHeadAidCount; ++i) {
            c.SetHeadAids(i, aids[i]);
        }
    });
    emit headAidsChanged(aids);
}

std::array<bool, kHeadAidCount> TfmKelvane::HeadAids() const {
    std::array<bool, kHeadAidCount> aids{};
    for (int i = 0; i < kHeadAidCount; ++i) {
        aids[i] = headAidItems_[i]->isChecked();
    }
    return aids;
}

// ---------------------------------------------------------------------------------------
// Handlers: setup page

void TfmKelvane::sbTrackingMethodClick(int method) {
    trackButtons_[method]->setChecked(true);
    try {
        engine_->selectTrackingMethod(static_cast<std::uint8_t>(method));
    } catch (const std::exception& e) {
        showError(qs(e.what()));
    }
    setup_->pcModels->setCurrentIndex(method);
}

bool TfmKelvane::applyDimensions(int model) {
    if (applyingDimensions_ || !engine_) {
        return true;
    }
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

void TfmKelvane::Apply3PClipChanges() {
    applyDimensions(TrackingMethod::Method3PClip);
}

void TfmKelvane::Apply3PCapChanges() {
    applyDimensions(TrackingMethod::Method3PCap);
}

void TfmKelvane::Apply4PChanges() {
    applyDimensions(TrackingMethod::Method4P);
}

bool TfmKelvane::editEnterKeyPress(QLineEdit* field) {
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
    target->setFocus(Qt::TabFocusReason);
    return true;
}

bool TfmKelvane::eventFilter(QObject* watched, QEvent* event) {
    auto* field = qobject_cast<QLineEdit*>(watched);
    if (field != nullptr && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && editEnterKeyPress(field)) {
            return true; // swallowed
        }
    }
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
    return QWidget::eventFilter(watched, event);
}

void TfmKelvane::rgClipMountClick(int index) {
    engine_->setClipMount(index);
}

void TfmKelvane::tb3POffsetChange(int index) {
    engine_->setRotationOffset(index, offsetBars_[index]->value());
    offsetLabels_[index]->setText(number(offsetBars_[index]->value()));
}

void TfmKelvane::butOffsetDefaultClick() {
    for (int i = 0; i < kRotationOffsetCount; ++i) {
        offsetBars_[i]->setValue(kRotationOffsetDefaults[i]);
    }
}

std::optional<std::array<std::int32_t, 4>>
Dialogs::calibrationDialog(QWidget* parent, RotationCalibrationRecorder& recorder,
                           const std::array<std::int32_t, 4>& current, std::int32_t clipMount) {
    CalibrationDialog dialog(recorder, current, clipMount, parent);
    if (dialog.exec() == QDialog::Accepted && dialog.result().ok()) {
        return dialog.result().offsets;
    }
    return std::nullopt;
}

void TfmKelvane::butOffsetCalibrateClick() {
    if (engine_->runState() != 1) {
        dialogs_->message(this, QString::fromLatin1(text::kCalibrationNeedsVideo));
        return;
    }
    std::array<std::int32_t, 4> current{};
    for (int i = 0; i < kRotationOffsetCount; ++i) {
        current[static_cast<std::size_t>(i)] = offsetBars_[i]->value();
    }
    const auto accepted = dialogs_->calibrationDialog(this, engine_->calibrationRecorder(), current,
                                                      engine_->config().LeftClipMount);
    // Through the sliders, as a manual change: stored, passed to the solver, shown.
    if (accepted) {
        for (int i = 0; i < kRotationOffsetCount; ++i) {
            offsetBars_[i]->setValue((*accepted)[static_cast<std::size_t>(i)]);
        }
    }
}

void TfmKelvane::udNumExtraInterpSamplesClick(int position) {
    engine_->setExtraInterpSamples(position);
}

void TfmKelvane::cbAutoInterpClick() {
    engine_->setAutoInterp(setup_->cbAutoInterp->isChecked());
    showAutoSampleCount();
}

void TfmKelvane::udInterpWebcamFPSClick(int fps) {
    engine_->setInterpWebcamFPS(fps);
    showAutoSampleCount();
}

void TfmKelvane::showAutoSampleCount() {
    const bool automatic = setup_->cbAutoInterp->isChecked();
    if (automatic) {
        const int count = engine_->autoSampleCount(setup_->udInterpWebcamFPS->value());
        quietly(setup_->udNumExtraInterpSamples, [&](QSpinBox* s) { s->setValue(count - 1); });
    }
    setup_->udNumExtraInterpSamples->setEnabled(!automatic);
}

// ---------------------------------------------------------------------------------------
// Handlers: axis adjustments

void TfmKelvane::tbSensitivityChange(bool game, int axis) {
    const int value = (game ? tbGameSensitivity_ : tbGlobalSensitivity_)[axis]->value();
    (game ? laGameSensitivity_ : laGlobalSensitivity_)[axis]->setText(number(value));
    if (game) {
        engine_->updateProfile([&](TProfile& p) { p.SetSensitivity(axis, value); });
        MarkProfileModified();
    } else {
        engine_->updateConfig([&](TConfig& c) { c.SetSensitivity(axis, value); });
    }
}

void TfmKelvane::tbDeadzoneChange(bool game, int axis) {
    const int value = (game ? tbGameDeadzone_ : tbGlobalDeadzone_)[axis]->value();
    (game ? laGameDeadzone_ : laGlobalDeadzone_)[axis]->setText(number(value));
    if (game) {
        engine_->updateProfile([&](TProfile& p) { p.SetDeadzone(axis, value); });
        MarkProfileModified();
    } else {
        engine_->updateConfig([&](TConfig& c) { c.SetDeadzone(axis, value); });
    }
}

void TfmKelvane::cbInvertClick(bool game, int axis) {
    const bool on = (game ? cbGameInvert_ : cbGlobalInvert_)[axis]->isChecked();
    if (game) {
        engine_->updateProfile([&](TProfile& p) { p.SetInverted(axis, on); });
        MarkProfileModified();
    } else {
        engine_->updateConfig([&](TConfig& c) { c.SetInverted(axis, on); });
    }
}

void TfmKelvane::cbAxisEnabledClick(int axis) {
    const bool on = cbAxisEnabled_[axis]->isChecked();
    engine_->updateProfile([&](TProfile& p) { p.SetAxisEnabled(axis, on); });
    MarkProfileModified();
}

void TfmKelvane::tbGameDeadzoneZoomingChange(int position) {
    engine_->updateProfile([&](TProfile& p) { p.Zooming = position; });
    profilePage_->laGameDeadzoneZooming->setText(number(position));
    MarkProfileModified();
}

void TfmKelvane::tbGlobalDeadzoneZoomingChange(int position) {
    engine_->updateConfig([&](TConfig& c) { c.Zooming = position; });
    global_->laGlobalDeadzoneZooming->setText(number(position));
}

void TfmKelvane::tbAverageChange(int position) {
    engine_->setAverage(position);
    profilePage_->laAverage->setText(number(position));
    MarkProfileModified();
}

void TfmKelvane::tbDynamicDeadzoneChange(int position) {
    engine_->setDynamic(position);
    profilePage_->laDynamicDeadzone->setText(number(position));
    MarkProfileModified();
}

void TfmKelvane::tbPointDeadzoneChange(int position) {
    engine_->updateProfile([&](TProfile& p) { p.Point = position; });
    profilePage_->laPointDeadzone->setText(number(position));
    MarkProfileModified();
}

void TfmKelvane::tbSmoothStableChange(int position) {
    engine_->setSmoothStableMultiplier(position);
    profilePage_->laSmoothStableValue->setText(number(position));
    MarkProfileModified();
}

void TfmKelvane::tbSmoothRawChange(int position) {
    engine_->setSmoothRawMultiplier(position);
    profilePage_->laSmoothRawValue->setText(number(position));
    MarkProfileModified();
}

void TfmKelvane::cbPrecisePoseClick() {
    const bool on = setup_->cbPrecisePose->isChecked();
    engine_->updateConfig([&](TConfig& c) { c.PrecisePose = on; });
    setup_->udFieldOfView->setEnabled(on);
}

void TfmKelvane::udFieldOfViewChange(int degrees) {
    engine_->updateConfig([&](TConfig& c) { c.FieldOfView = degrees; });
}

void TfmKelvane::cbAutoCenteringClick() {
    const bool on = global_->cbAutoCentering->isChecked();
    engine_->updateConfig([&](TConfig& c) { c.AutoCentering = on; });
}

void TfmKelvane::tbAutoCenteringSpeedChange(int position) {
    engine_->updateConfig([&](TConfig& c) { c.AutoCenteringSpeed = position; });
    global_->laAutoCenteringSpeed->setText(number(position));
}

void TfmKelvane::cbOptionsClick(int index) {
    const bool on = optionBoxes_[index]->isChecked();
    engine_->updateConfig([&](TConfig& c) { c.SetBinaryOptions(index, on); });
    switch (index) {
    case BinaryOption::LaunchatStartup:
        // Not reported when it fails, as the option always was.
        if (on) {
            writeAutostartEntry(options_.autostartFile, options_.programFile);
        } else {
            removeAutostartEntry(options_.autostartFile);
        }
        break;
    case BinaryOption::AutoLoadProfile:
        if (profileManager_ != nullptr) {
            profileManager_->SetAutoLoad(on);
        }
        break;
    case BinaryOption::AutoSaveProfile:
        if (profileManager_ != nullptr) {
            profileManager_->SetAutoSave(on);
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------
// Handlers: outputs (the outputs' own logic plugs in through the profile and the signals)

void TfmKelvane::cbOutputClick(int index) {
    const bool on = outputBoxes_[index]->isChecked();
    engine_->updateProfile([&](TProfile& p) { p.SetOutput(index, on); });
    MarkProfileModified();
    if (outputGlue_) {
        outputGlue_->OutputBoxClicked();
    }
}

void TfmKelvane::combMouseSourceSelect(int channel) {
    const int item = mouseSources_[channel]->currentIndex();
    engine_->updateProfile([&](TProfile& p) {
        p.SetMouseSourceEnabled(channel, item > 0);
        if (item > 0) {
            p.SetMouseSource(channel, static_cast<std::uint8_t>(item - 1));
        }
    });
    MarkProfileModified();
}

void TfmKelvane::cbMouseModeClick(QCheckBox* sender) {
    auto* o = output_.get();
    QCheckBox* other = sender == o->cbMouseAutopan ? o->cbMouseAbsolute : o->cbMouseAutopan;
    if (sender->isChecked()) {
        quietly(other, [](QCheckBox* c) { c->setChecked(false); });
    }
    const bool autopan = o->cbMouseAutopan->isChecked();
    const bool absolute = o->cbMouseAbsolute->isChecked();
    engine_->updateProfile([&](TProfile& p) {
        p.MouseAutoPan = autopan;
        p.MouseAbsolute = absolute;
    });
    MarkProfileModified();
}

void TfmKelvane::tbMouseWheelScaleChange(int position) {
    engine_->updateProfile([&](TProfile& p) { p.MouseWheelScale = position; });
    MarkProfileModified();
}

void TfmKelvane::cbMiddleMouseClick() {
    const bool on = output_->cbMiddleMouse->isChecked();
    engine_->updateProfile([&](TProfile& p) { p.MiddleMouse = on; });
    MarkProfileModified();
}

void TfmKelvane::udPPJoyControllerClick(int controller) {
    engine_->updateProfile([&](TProfile& p) { p.PPJoyControllerNumber = controller; });
    emit joystickControllerSelected(controller);
    MarkProfileModified();
}

void TfmKelvane::tbKeyOutputThresholdChange(int axis) {
    const int value = tbKeyOutputThreshold_[axis]->value();
    engine_->updateProfile([&](TProfile& p) { p.SetOutputKeyThreshold(axis, value); });
    MarkProfileModified();
}

void TfmKelvane::cbKeyOutputAutoPressClick(int axis) {
    const bool on = cbKeyOutputAutoPress_[axis]->isChecked();
    engine_->updateProfile([&](TProfile& p) { p.SetOutputKeyAutoPress(axis, on); });
    MarkProfileModified();
}

// ---------------------------------------------------------------------------------------
// Key timer, tray

void TfmKelvane::timerKeyTimer() {
    // Hotkeys work from the tray too.
    if (hotkeyGlue_) {
        hotkeyGlue_->Tick();
        outputGlue_->Tick();
    }
    if (tray_->Visible()) {
        // The refresh is skipped in the tray; the icon still follows the tracking status.
        tray_->SetTrackingStatus(engine_->trackingStatus());
        return;
    }
    if (!engine_->config().GetBinaryOptions(BinaryOption::AutoMinimize) || !hotkeyGlue_ ||
        !hotkeyGlue_->InputAvailable()) {
        return; // without the hotkeys' input there is no idle minimising either
    }
    autoMinimizeCounter_ = LostActivation() ? autoMinimizeCounter_ + 1 : 0;
    if (autoMinimizeCounter_ > kAutoMinimizeTicks && !isMinimized()) {
        postMinimize();
    }
}

void TfmKelvane::postMinimize() {
    QTimer::singleShot(0, this, [this] {
        if (!tray_->Visible()) {
            setWindowState(windowState() | Qt::WindowMinimized);
        }
        activatedOnce_ = false; // back only once the player has used the window again
    });
}

void TfmKelvane::trayMinimized() {
    if (engine_) {
        engine_->setTrayShown(true);
    }
    updateFrameNoticeRate();
    emit headDisplayReleased();
}

void TfmKelvane::trayRestored() {
    autoMinimizeCounter_ = 0;
    activatedOnce_ = false;
    form_->PageControl1->setMinimumHeight(kPageControlMinHeight);
    form_->paLeft->setMinimumWidth(kLeftColumnMinWidth);
    fitMinimumSize();
    if (engine_) {
        engine_->setTrayShown(false);
    }
    updateFrameNoticeRate();
    updateVideoVisibility();
    emit headDisplayRestored();
    emit headAidsChanged(HeadAids());
    emit headViewChanged(form_->combView->currentIndex());
}

void TfmKelvane::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        cam_->VideoWindow1->RefreshShown();
        updateFrameNoticeRate();
    }
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        activatedOnce_ = true;
    }
}

bool TfmKelvane::LostActivation() const {
    // Without a window manager no window is ever active: that is not a player gone to a game,
    // and minimising then would leave a window nobody can bring back (nor its dialogs).
    return activatedOnce_ && QApplication::activeWindow() == nullptr;
}

void TfmKelvane::showEvent(QShowEvent* event) {
    fitMinimumSize();
    QWidget::showEvent(event);
    updateFrameNoticeRate();
    // Wrapped notes know their height only once the pages have their width: once more then.
    QTimer::singleShot(0, this, &TfmKelvane::fitMinimumSize);
}

void TfmKelvane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateFrameNoticeRate();
}

// Frames refresh the window at most at the screen's refresh rate, and not at all while
// nobody can see it (hidden, minimised, in the tray).
void TfmKelvane::updateFrameNoticeRate() {
    if (!engine_ || !started_) {
        return;
    }
    const bool seen = isVisible() && !isMinimized() && !tray_->Visible();
    const QScreen* display = screen();
    const double refresh = display != nullptr && display->refreshRate() > 0 ? display->refreshRate()
                                                                            : kFallbackRefreshRate;
    engine_->setFrameNoticeRate(seen ? refresh : 0);
}

void TfmKelvane::frameProcessed() {
    StatusRefresh();
    // The video window paints the newest frame of the graph at the same pace.
    cam_->VideoWindow1->update();
}

void TfmKelvane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit headViewResized();
}

// ---------------------------------------------------------------------------------------
// Close

void TfmKelvane::CloseWithoutQuestions() {
    closingWithoutQuestions_ = true;
    close(); // a hidden window (in the tray) gets its close event too
}

void TfmKelvane::closeEvent(QCloseEvent* event) {
    if (closed_ || !started_) {
        event->accept();
        return;
    }
    const TConfig& config = engine_->config();
    if (closingWithoutQuestions_) {
        if (profileManager_->Modified()) {
            profileManager_->SaveProfile();
        }
    } else {
        if (config.GetBinaryOptions(BinaryOption::ConfirmClose) &&
            dialogs_->question(this, QString::fromUtf8(text::kConfirmClose),
                               QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        // The profile manager's question about a modified profile, or its silent save.
        if (!profileManager_->QueryClose()) {
            event->ignore();
            return;
        }
    }
    closed_ = true;
    timerKey_->stop();
    profileManager_->SaveState();
    try {
        // Stop capture with the start button's action: once when running, twice (resume, then
        // stop) when paused.
        if (engine_->runState() == VideoState::Running) {
            engine_->startStop();
        } else if (engine_->runState() == VideoState::Paused) {
            engine_->startStop();
            engine_->startStop();
        }
    } catch (const std::exception& e) {
        showError(qs(e.what()));
    }
    if (link_ != nullptr) {
        link_->stop();
    }
    engine_->setFrameReadyNotify({});
    try {
        engine_->Close();
    } catch (const std::exception& e) {
        showError(qs(e.what()));
    }
    emit headDisplayReleased();
    tray_->SetVisible(false);
    event->accept();
}

} // namespace ui
