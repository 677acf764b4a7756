/*
 * Builds the main window, starts the engine and passes data between the engine, the pages and the
 * tray. The constructor creates the controls, and start() then adds the engine, the hotkey and
 * output glue and the event link in a fixed order. While running, frameProcessed() refreshes the
 * labels for new frames and timerKeyTimer() drives the hotkeys, the outputs and idle minimising.
 * Profiles and configuration flow from the engine into the pages, with loading_ keeping that from
 * counting as an edit. closeEvent() undoes it all in the reverse sense: questions, timer, capture,
 * link, engine.
 */
#include "ui/Kelvane_fm.h"

#include "platform/Beep.h"
#include "settings/IniFile.h"
#include "tracking/OutputSamples.h"
#include "ui/AboutPage.h"
#include "ui/Accessibility.h"
#include "ui/CalibrationDialog.h"
#include "ui/CamPage.h"
#include "ui/CurvesPage.h"
#include "ui/DebugPage.h"
#include "ui/EngineLink.h"
#include "ui/FocusRings.h"
#include "ui/GlobalPage.h"
#include "ui/HotKeyEdit.h"
#include "ui/KelvaneTray.h"
#include "ui/KeysPage.h"
#include "ui/OutputPage.h"
#include "ui/ProfilePage.h"
#include "ui/ResponseCfg.h"
#include "ui/SetupPage.h"
#include "ui/UrlLink.h"
#include "ui/WindowHotkeys.h"
#include "ui/WindowOutputs.h"
#include "ui_Kelvane_fm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cstdio>

namespace ui {

namespace {

// The refresh rate assumed when the screen does not tell its own.
constexpr double kFallbackRefreshRate = 60;

// The hint delays of the application.
class HintStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    // Answers the two tooltip delays itself and leaves the rest to the wrapped style, so the look
    // of the application stays.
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
    // Indexed by the PointImage value, so the colours must stand in the order of that enumeration.
    const QColor colours[3] = {QColor(150, 150, 150), QColor(220, 40, 40), QColor(40, 200, 40)};
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor c = colours[static_cast<int>(image)];
    painter.setPen(c.darker(180));
    painter.setBrush(c);
    // At size 14 the circle is 12 wide and starts at 1, which leaves a pixel around it so that the
    // outline is not cut.
    painter.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    return pixmap;
}

// A status without a colour of its own takes the palette's button colour, so the label blends into
// the form again.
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

// Gives an empty string when the user cancels, which chooseFile() turns into nullopt.
QString QtDialogs::openFile(QWidget* parent, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

// ---------------------------------------------------------------------------------------
// Creation

TfmKelvane::TfmKelvane(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), form_(std::make_unique<Ui::TfmKelvane>()) {
    // Dialogs passed in by the caller are borrowed and must outlive the window; otherwise the
    // window owns its own set.
    if (options_.dialogs == nullptr) {
        ownDialogs_ = std::make_unique<QtDialogs>();
        dialogs_ = ownDialogs_.get();
    } else {
        dialogs_ = options_.dialogs;
    }
    // Filled before the pages are built, because their constructors receive the context. The
    // engine and the profile manager are added to it later, by start() and setProfileManager().
    context_.window = this;
    context_.dialogs = dialogs_;
    context_.profileModified = [this] { markProfileModified(); };
    context_.focusAwayFromFields = [this] {
        if (isVisible()) {
            form_->PageControl1->setFocus();
        }
    };
    // The pages below are placed in tabs that setupUi() creates, so it has to run first.
    form_->setupUi(this);
    camPage_ = std::make_unique<CamPage>(context_, form_->tsCam);
    profilePage_ = std::make_unique<ProfilePage>(context_, form_->tsProfile);
    outputPage_ = std::make_unique<OutputPage>(context_, form_->tsOutput);
    connect(outputPage_.get(), &OutputPage::joystickControllerSelected, this,
            &TfmKelvane::joystickControllerSelected);
    // The glue is created in start(). The test runs at each click, so clicks before that are
    // dropped and later ones reach it without a new connection.
    connect(outputPage_.get(), &OutputPage::outputBoxClicked, this, [this] {
        if (outputGlue_) {
            outputGlue_->outputBoxClicked();
        }
    });
    connect(outputPage_.get(), &OutputPage::outputBoxesApplied, this, [this] {
        if (outputGlue_) {
            outputGlue_->outputBoxesApplied();
        }
    });
    curvesPage_ = std::make_unique<CurvesPage>(context_, form_->tsCurves);
    connect(curvesPage_.get(), &CurvesPage::curveLimitsChanged, this,
            &TfmKelvane::headCurveLimitsChanged);
    keysPage_ = std::make_unique<KeysPage>(context_, form_->tsKeys);
    globalPage_ = std::make_unique<GlobalPage>(
        context_, form_->tsGlobal,
        GlobalPage::Autostart{options_.autostartFile, options_.programFile});
    setupPage_ = std::make_unique<SetupPage>(context_, form_->tsSetup);
    aboutPage_ = std::make_unique<AboutPage>(
        context_, form_->tsAbout,
        AboutPage::Links{options_.readmeFile, options_.licenceFile, options_.programFolder,
                         options_.settingsFolder});
    debugPage_ = std::make_unique<DebugPage>(context_, form_->tsDebug);
    resize(kClientWidth, kClientHeight);
    // With factors 0 and 1 the extra width of a larger window goes to the right column.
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

    // The tray presses the real start button and closes through close(), so both take the same
    // path as in the window, with the questions of closeEvent().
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

    // Created idle here: its handler uses the engine and the glue, so start() sets it going once
    // they exist.
    timerKey_ = new QTimer(this);
    timerKey_->setInterval(kKeyTimerMs);
    connect(timerKey_, &QTimer::timeout, this, &TfmKelvane::timerKeyTimer);

    // imlistPointState, drawn once.
    pointStateImages_ = {pointStateImage(PointImage::Grey, 14),
                         pointStateImage(PointImage::Red, 14),
                         pointStateImage(PointImage::Green, 14)};
    // The tables come before connectHandlers() and setPointImage(), which walk them.
    fillControlTables();
    connectHandlers();
    for (int i = 0; i < kPointImageCount; ++i) {
        setPointImage(i, PointImage::Grey);
    }
    camPage_->connectVideoControls(form_->butStart,
                                   outputPage_->outputBoxes()[OutputSwitch::Mouse]);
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
    // The view combo shows its longest item ("First Person") whole. The buttons beside it and
    // the page buttons take the width their captions need rather than the style's usual
    // minimum, so that the design's width holds them all.
    form_->combView->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto fitCaptions = [](QAbstractButton* button, std::initializer_list<const char*> captions,
                          int extra) {
        // Takes the widest of all captions the button can show, so it keeps its width when the
        // text changes. If "Resume" measures 50 and the icon 16, butStart gets 50 + 16 + 12 = 78.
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

// Raises the minimum size and grows the window to it, but does not shrink a window the user made
// larger. It runs on show, once more after the layout has settled, and on return from the tray.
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
        // Adds what the tallest page lacks to the window's height: with the window 600 high, the
        // pages 400 and a page needing 430, the minimum becomes at least 630.
        minimum.setHeight(std::max(minimum.height(), height() + pageHeight - pages->height()));
    }
    setMinimumSize(minimum);
    resize(size().expandedTo(minimum));
}

TfmKelvane::~TfmKelvane() {
    // For a window destroyed without having gone through closeEvent(), for example after a failed
    // start. The link stops before the engine closes, and exceptions are caught because they must
    // not leave a destructor.
    if (engine_ && !closed_) {
        try {
            if (link_ != nullptr) {
                link_->stop();
            }
            engine_->close();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kelvane: %s\n", e.what());
        }
    }
}

void TfmKelvane::fillControlTables() {
    imageLabels_ = {form_->laImg1, form_->laImg2, form_->laImg3, form_->laImg4};
    // The order is that of the axis index, yaw, pitch, roll, then the three pans, because
    // statusRefresh() fills these labels by axis number.
    poseLabels_ = {form_->laYaw,  form_->laPitch, form_->laRoll,
                   form_->laPanX, form_->laPanY,  form_->laPanZ};
    smoothingLabels_ = {form_->laYawDZ,  form_->laPitchDZ, form_->laRollDZ,
                        form_->laPanXDZ, form_->laPanYDZ,  form_->laPanZDZ};
    // A button's place here is the index of its page in PageControl1; sbPageChange() relies on
    // that.
    pageButtons_ = {form_->sbPage1, form_->sbPage2, form_->sbPage3, form_->sbPage4, form_->sbPage5,
                    form_->sbPage6, form_->sbPage7, form_->sbPage8, form_->sbPage9};
    pointImages_ = {form_->imPoint1, form_->imPoint2, form_->imPoint3, form_->imPoint4,
                    form_->imPoint5};
}

void TfmKelvane::connectHandlers() {
    for (QToolButton* button : pageButtons_) {
        // The button is captured by value, since the loop variable is gone when the click comes.
        connect(button, &QToolButton::clicked, this, [this, button] { sbPageChange(button); });
    }
    connect(form_->butStart, &QPushButton::clicked, this, &TfmKelvane::butStartClick);
    connect(form_->btCenter, &QPushButton::clicked, this, &TfmKelvane::btCenterClick);
    connect(form_->combView, &QComboBox::currentIndexChanged, this, &TfmKelvane::combViewChange);
    for (int i = 0; i < kHeadAidCount; ++i) {
        // QAction::triggered comes from the user and not from setChecked(), so
        // applyConfiguration() can set the items without writing the configuration back.
        connect(headAidItems_[i], &QAction::triggered, this, [this, i] { headAidClick(i); });
    }
    // The signal's position is relative to paHead, while a popup needs screen coordinates.
    connect(form_->paHead, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { headMenu_->popup(form_->paHead->mapToGlobal(at)); });
    connect(form_->splitterColumns, &QSplitter::splitterMoved, this, &TfmKelvane::headViewResized);
    connect(form_->splitterHead, &QSplitter::splitterMoved, this, &TfmKelvane::headViewResized);
}

// May be called before the engine exists or with nullptr. The two automatic options are copied
// when both manager and engine are there; the title is refreshed in either case, since its profile
// name may come from the manager.
void TfmKelvane::setProfileManager(ProfileManagerSeam* manager) {
    context_.profileManager = manager;
    if (context_.profileManager != nullptr && engine_) {
        context_.profileManager->setAutoLoad(
            engine_->config().getBinaryOptions(BinaryOption::AutoLoadProfile));
        context_.profileManager->setAutoSave(
            engine_->config().getBinaryOptions(BinaryOption::AutoSaveProfile));
    }
    refreshTitle();
}

// ---------------------------------------------------------------------------------------
// Start-up

bool TfmKelvane::start() {
    // The order of the steps below matters, as later ones use what earlier ones made. On failure
    // started_ stays false, so closeEvent() lets the window go without questions and the
    // destructor closes the engine.
    engine_ = options_.makeEngine(static_cast<EngineListener&>(*this));
    context_.engine = engine_.get();
    try {
        engine_->start();
    } catch (const AlreadyRunningError&) {
        // A second copy ends here: the engine created, read and wrote nothing.
        dialogs_->error(this, QString::fromUtf8(text::kAnotherInstance));
        platform::beep();
        return false;
    } catch (const std::exception& e) {
        showError(qs(e.what()));
        return false;
    }
    // From here on updateFrameNoticeRate() talks to the engine, and closing runs the full
    // shutdown.
    started_ = true;
    updateFrameNoticeRate();
    // The curve panels edit the engine's curves.
    curvesPage_->start();
    // The head display in paHead; the "Force Exposure" window; the profile manager in
    // gpProfiles.
    connectHeadDisplay();
    createHeadDisplay();
    camPage_->start();
    createProfilesMngr();
    // The hotkeys and the outputs' devices, before a profile reaches their fields.
    hotkeyGlue_ = std::make_unique<WindowHotkeys>(
        context_, *keysPage_, *profilePage_, *outputPage_,
        options_.makeInputPoller ? options_.makeInputPoller() : platform::createInputPoller(),
        options_.tickCount);
    connect(this, &TfmKelvane::applyHotkeys, hotkeyGlue_.get(),
            [this] { hotkeyGlue_->ApplyHotKeys(); });
    // Connected before the profile is selected, so that applyProfile()'s signals for hotkeys and
    // key outputs find their receivers.
    outputGlue_ = std::make_unique<WindowOutputs>(context_, *outputPage_, options_.tickCount);
    connect(this, &TfmKelvane::joystickControllerSelected, outputGlue_.get(),
            &WindowOutputs::udPPJoyControllerOpen);
    connect(this, &TfmKelvane::applyKeyOutputs, outputGlue_.get(), &WindowOutputs::ApplyKeyOutputs);

    // Configuration first: it sets up the tracking method and the options, and the profile is then
    // loaded on top.
    applyConfiguration();
    // The profile manager selects the configured profile, which applies it.
    selectConfiguredProfile();
    aboutPage_->start();
    // Sets the tooltip time on the widgets that exist at this moment, hence after the pages have
    // been started.
    applyHints();
    // The hotkeys' input ("Failed to init DX keyboard"), then the SimConnect library.
    hotkeyGlue_->start();
    outputGlue_->start();
    // Both glue objects must be in place before the first tick, which calls them one after the
    // other.
    timerKey_->start();
    // The engine's queue is delivered from here on, first what start-up queued: a game that
    // announced itself meanwhile meets the profile manager's hook and the game list, and its
    // profile replaces the configured one just selected.
    link_ = new EngineLink(*engine_, this);

    const TConfig& config = engine_->config();
    // Either the command line or the stored option is enough.
    startInTray_ = options_.arguments.contains(QStringLiteral("/tray")) ||
                   config.getBinaryOptions(BinaryOption::StartMinimized);
    return true;
}

void TfmKelvane::showAtStart() {
    // Centred on the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // In an available area of 1920 by 1080 the centre is (959, 539), so a window of 800 by 600
        // moves to (559, 239).
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    if (!startInTray_) {
        show();
        return;
    }
    if (tray_->trayAvailable()) {
        // Straight into the tray: the window is never shown.
        setWindowState(windowState() | Qt::WindowMinimized);
        tray_->minimize();
        hide();
    } else {
        // Without a tray a hidden window could not be brought back, so it is shown minimised
        // instead.
        showMinimized();
        tray_->minimize();
    }
}

void TfmKelvane::applyHints() {
    // The test keeps a second call from wrapping the style again. The new style is built from the
    // current one's name, and QApplication takes ownership of it.
    if (dynamic_cast<HintStyle*>(QApplication::style()) == nullptr) {
        QApplication::setStyle(new HintStyle(QApplication::style()->name()));
    }
    QPalette tips = QToolTip::palette();
    tips.setColor(QPalette::ToolTipBase, QColor(kHintRed, kHintGreen, kHintBlue));
    tips.setColor(QPalette::ToolTipText, Qt::black);
    QToolTip::setPalette(tips);
    profilePage_->applyHints();
    globalPage_->applyHints();
    for (QWidget* widget : findChildren<QWidget*>()) {
        widget->setToolTipDuration(kHintHideMs);
    }
}

// ---------------------------------------------------------------------------------------
// Apply configuration and profile

void TfmKelvane::applyConfiguration() {
    const TConfig& config = engine_->config();
    // The tracking-model button of the stored method.
    const std::uint8_t method =
        config.Tracking_Method < kTrackingMethodCount ? config.Tracking_Method.load() : 0;
    setupPage_->applyTrackingMethod(method);
    // Threshold and the filter build: the Cam page.
    camPage_->applyConfiguration(config);
    setupPage_->applyConfiguration(config, method);
    // The head aids.
    for (int i = 0; i < kHeadAidCount; ++i) {
        headAidItems_[i]->setChecked(config.getHeadAids(i));
    }
    // Item 3 is "Labels" and item 2 "Axes": labels can be chosen only while the axes are on, the
    // same rule as in headAidClick().
    headAidItems_[3]->setEnabled(headAidItems_[2]->isChecked());
    emit headAidsChanged(HeadAids());
    globalPage_->applyConfiguration(config);
}

void TfmKelvane::applyProfile() {
    // Filling the fields fires their change handlers. While this is set, markProfileModified()
    // ignores them, so loading does not mark the profile as edited.
    loading_ = true;
    // The engine's part first: point filters, dynamic scale, smoothing modes off, curves; the
    // panels then build the curves' final tables.
    engine_->applyProfile();
    const TProfile& profile = engine_->profile();
    profilePage_->applyProfile(profile);
    // The curve panels take the profile's points; then the curve change and the title.
    curvesPage_->applyProfile(profile);
    emit applyCurves();
    curvesPage_->curveChanged();
    refreshTitle();
    outputPage_->applyProfile(profile);
    // Hotkeys: texts, beeps, holds from entry 1 on (entry 0's hold is not the profile's).
    keysPage_->applyProfile(profile);
    emit applyHotkeys();
    // Key outputs.
    outputPage_->applyKeyOutputFields(profile);
    emit applyKeyOutputs();
    // Smoothing multipliers; the modes off.
    profilePage_->applySmoothingMultipliers(profile);
    // Hotkeys once more; loading done, nothing modified.
    emit applyHotkeys();
    loading_ = false;
    if (context_.profileManager != nullptr) {
        // Clears the mark once all fields are filled, then the title is rebuilt without it.
        context_.profileManager->SetModified(false);
    }
    refreshTitle();
}

// ---------------------------------------------------------------------------------------
// Title, modified marking, curves

QString TfmKelvane::profileName() const {
    if (context_.profileManager != nullptr) {
        return context_.profileManager->profileName();
    }
    // Without a manager the name is the profile's file name without folder and extension, so a
    // path ending in Flight.ini gives "Flight". Before start() there is no engine and the name is
    // empty.
    return engine_ ? qs(engine_->profilePath().stem().string()) : QString();
}

// The tray's hint takes the same text as the window's title, so the two are set together here.
void TfmKelvane::refreshTitle() {
    QString title = QString::fromUtf8(text::kTitle) + QStringLiteral(" - ") + profileName();
    if (context_.profileManager != nullptr && context_.profileManager->modified()) {
        title += QString::fromUtf8(text::kModified);
    }
    setWindowTitle(title);
    tray_->SetHint(title);
}

void TfmKelvane::markProfileModified() {
    // A hotkey that flips a check box runs the same handler as a click, but switching something
    // during play is not an edit of the profile, hence the toggling() test.
    if (loading_ || context_.profileManager == nullptr ||
        (hotkeyGlue_ && hotkeyGlue_->toggling())) {
        return;
    }
    context_.profileManager->SetModified(true);
    refreshTitle();
}

void TfmKelvane::profileRenamed(const std::filesystem::path& path) {
    engine_->updateConfig([&](TConfig& c) { c.Profile = path.string(); });
    refreshTitle();
}

// ---------------------------------------------------------------------------------------
// Status refresh and run state

void TfmKelvane::statusRefresh() {
    // In the tray nobody sees the labels, so the work is saved; timerKeyTimer() keeps the icon's
    // colour up to date there.
    if (tray_->Visible() || !engine_) {
        return;
    }
    const RefreshInput in = engine_->refreshInput();
    std::array<float, kAxisCount> head{};
    for (int a = 0; a < kAxisCount; ++a) {
        // Undoes the curve's scale to get back the head's own movement: a value of 30 with scale
        // 1.5 gives 20. A scale of 0 counts as 1 to avoid dividing by zero.
        head[a] = in.axisValue[a] / (in.curveScale[a] != 0 ? in.curveScale[a] : 1.0f);
    }
    // The head display gets yaw with the opposite sign; the labels below are made from the
    // unchanged input.
    head[AxisIndex::Yaw] = -head[AxisIndex::Yaw];
    emit headPose(head, form_->cbZooming->isChecked());

    const RefreshView view = refresh_.refresh(in);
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
    // An absent text means nothing new to show, so the label keeps its last value and colour. The
    // jitter label and the point images work the same way.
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

// Records the state next to the picture, so the two must be changed together through this method.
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

void TfmKelvane::runStateChanged(std::uint8_t runState) {
    if (runState == VideoState::Running) {
        // The demo switches to the three-point clip: the buttons show the method in use.
        const std::uint8_t method = engine_->config().Tracking_Method;
        if (method < kTrackingMethodCount) {
            setupPage_->showTrackingMethod(method);
        }
        refresh_.captureStarted();
        // Shown at once as searching; the next refresh or timer tick puts in the engine's real
        // status.
        tray_->SetTrackingStatus(TrackingStatus::Searching);
    } else {
        // Reached on pause as well as on stop, and resets the images, the warning and the rates
        // for both.
        const auto grey = refresh_.captureStopped();
        for (int i = 0; i < kPointImageCount; ++i) {
            setPointImage(i, grey[i]);
        }
        form_->paNumPointsWarning->hide();
        resetRateLabels();
        tray_->SetTrackingStatus(TrackingStatus::Stopped);
        // A paused capture keeps its last picture; a stopped one clears it.
        if (runState == VideoState::Stopped) {
            camPage_->clearVideo();
        }
    }
    showHeadDisplay(runState == VideoState::Running);
    camPage_->updateVideoVisibility();
}

// ---------------------------------------------------------------------------------------
// Engine events

void TfmKelvane::gameAnnounced(std::int32_t id) {
    emit gameIdShown(id);
    // The event is announced first and the window then minimised by a posted call, so the
    // listeners have finished by the time it goes.
    if (engine_->config().getBinaryOptions(BinaryOption::AutoMinimize)) {
        postMinimize();
    }
}

void TfmKelvane::outputFailed(OutputFailure output, const std::string& text) {
    // A joystick failure goes to the output glue even when the text is empty. For the other
    // outputs an empty text shows nothing.
    if (output == OutputFailure::Joystick) {
        if (outputGlue_) {
            outputGlue_->joystickFailed(text);
        }
    } else if (!text.empty()) {
        showError(qs(text));
    }
}

void TfmKelvane::showError(const QString& text) {
    dialogs_->error(this, text);
}

// ---------------------------------------------------------------------------------------
// Video state and the camera's dialogs: the Cam page's

void TfmKelvane::videoStateChanged(const VideoState& state) {
    camPage_->videoStateChanged(state);
}

void TfmKelvane::openCameraPage(const CameraDevice& camera) {
    camPage_->openCameraPage(camera);
}

void TfmKelvane::openStreamPage(const CameraDevice& camera) {
    camPage_->openStreamPage(camera);
}

ForceCamPropForm* TfmKelvane::forceCamPropForm() const {
    return camPage_->forceCamPropForm();
}

// ---------------------------------------------------------------------------------------
// GameClientUi

void TfmKelvane::beep() {
    platform::beep();
}

bool TfmKelvane::warn(const std::string& text) {
    // The box offers Ok and Abort, and anything but Ok means no.
    return dialogs_->warning(this, qs(text)) == QMessageBox::Ok;
}

std::optional<std::string> TfmKelvane::chooseFile(const std::string& description,
                                                  const std::string& pattern) {
    // Builds Qt's filter form, so "Programs" and "*.exe" become "Programs (*.exe)".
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
// Handlers: page buttons, bottom bar

void TfmKelvane::sbPageChange(QToolButton* sender) {
    for (int i = 0; i < kPageCount; ++i) {
        if (pageButtons_[i] != sender) {
            continue;
        }
        // Pressed again explicitly, so a click on the current page's own button cannot leave it
        // released.
        sender->setChecked(true);
        form_->PageControl1->setCurrentIndex(i);
        if (i == Page::Keys) {
            // No hotkey field keeps the focus (it would take the next key).
            form_->PageControl1->setFocus();
        }
        // Whether the video shows depends on the page, so returning to the Cam page has to check
        // it again.
        if (i == Page::Cam) {
            camPage_->updateVideoVisibility();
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

void TfmKelvane::btCenterClick() {
    engine_->centre();
}

void TfmKelvane::combViewChange(int index) {
    // Zooming can be ticked only with the view at index 3; with the others its box is greyed but
    // keeps its tick.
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
    // Read after the rule above, so unticking "Axes" while "Labels" is on stores both as off in a
    // single update.
    const std::array<bool, kHeadAidCount> aids = HeadAids();
    engine_->updateConfig([&](TConfig& c) {
        for (int i = 0; i < kHeadAidCount; ++i) {
            c.setHeadAids(i, aids[i]);
        }
    });
    emit headAidsChanged(aids);
}

CurvePopupMenu* TfmKelvane::PopCurve() const {
    return curvesPage_->PopCurve();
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

std::optional<std::array<std::int32_t, 4>>
Dialogs::calibrationDialog(QWidget* parent, RotationCalibrationRecorder& recorder,
                           const std::array<std::int32_t, 4>& current, std::int32_t clipMount) {
    CalibrationDialog dialog(recorder, current, clipMount, parent);
    // Both are needed: a dialog accepted without a usable result gives nullopt, just like a
    // cancelled one, and the caller gets no offsets to store.
    if (dialog.exec() == QDialog::Accepted && dialog.result().ok()) {
        return dialog.result().offsets;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Key timer, tray

void TfmKelvane::timerKeyTimer() {
    // Hotkeys work from the tray too.
    if (hotkeyGlue_) {
        hotkeyGlue_->tick();
        outputGlue_->tick();
    }
    if (tray_->Visible()) {
        // The refresh is skipped in the tray; the icon still follows the tracking status.
        tray_->SetTrackingStatus(engine_->trackingStatus());
        return;
    }
    if (!engine_->config().getBinaryOptions(BinaryOption::AutoMinimize) || !hotkeyGlue_ ||
        !hotkeyGlue_->inputAvailable()) {
        return; // without the hotkeys' input there is no idle minimising either
    }
    // Counts the ticks in a row without an active window; one tick with an active window starts
    // the count again.
    autoMinimizeCounter_ = lostActivation() ? autoMinimizeCounter_ + 1 : 0;
    // Minimises on the tick after kAutoMinimizeTicks, that is after about that many times
    // kKeyTimerMs. postMinimize() clears activatedOnce_, which brings the counter back to 0 on a
    // later tick.
    if (autoMinimizeCounter_ > kAutoMinimizeTicks && !isMinimized()) {
        postMinimize();
    }
}

void TfmKelvane::postMinimize() {
    // Posted rather than done at once, so the handler that asked, such as a hotkey's or a game
    // event's, returns before the window changes.
    QTimer::singleShot(0, this, [this] {
        // In the tray the window is already out of the way, and its state must stay as it is.
        if (!tray_->Visible()) {
            setWindowState(windowState() | Qt::WindowMinimized);
        }
        activatedOnce_ = false; // back only once the player has used the window again
    });
}

void TfmKelvane::trayMinimized() {
    if (engine_) {
        // The engine learns of the tray, and the notice rate drops to 0 because the window is no
        // longer seen. The head display is released until trayRestored().
        engine_->setTrayShown(true);
    }
    updateFrameNoticeRate();
    emit headDisplayReleased();
}

void TfmKelvane::trayRestored() {
    // Starts idle minimising from zero; otherwise an old count could send the window away again
    // straight after its return.
    autoMinimizeCounter_ = 0;
    activatedOnce_ = false;
    form_->PageControl1->setMinimumHeight(kPageControlMinHeight);
    form_->paLeft->setMinimumWidth(kLeftColumnMinWidth);
    fitMinimumSize();
    if (engine_) {
        engine_->setTrayShown(false);
    }
    updateFrameNoticeRate();
    camPage_->updateVideoVisibility();
    // The display was released on the way into the tray, so its aids and view are sent again after
    // it has been restored.
    emit headDisplayRestored();
    emit headAidsChanged(HeadAids());
    emit headViewChanged(form_->combView->currentIndex());
}

void TfmKelvane::changeEvent(QEvent* event) {
    // The base class goes first, so the window's state is settled before the rate is worked out
    // from it.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        updateFrameNoticeRate();
    }
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        activatedOnce_ = true;
    }
}

// Tells whether the whole application has lost the focus. QApplication::activeWindow() also covers
// the application's own dialogs, so opening one does not count. The answer stays false until the
// window has been active once since it was last minimised or restored.
bool TfmKelvane::lostActivation() const {
    // Without a window manager no window is ever active: that is not a player gone to a game,
    // and minimising then would leave a window nobody can bring back (nor its dialogs).
    return activatedOnce_ && QApplication::activeWindow() == nullptr;
}

void TfmKelvane::showEvent(QShowEvent* event) {
    // Sized before it appears, so the window does not visibly jump to its minimum.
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
    // Show and state events can arrive before start() has got that far. Returning here also keeps
    // tray_ from being used while the constructor is still at work.
    if (!engine_ || !started_) {
        return;
    }
    const bool seen = isVisible() && !isMinimized() && !tray_->Visible();
    const QScreen* display = screen();
    // A screen reporting 144 Hz gives 144; one reporting 0, or no screen at all, gives the assumed
    // 60.
    const double refresh = display != nullptr && display->refreshRate() > 0 ? display->refreshRate()
                                                                            : kFallbackRefreshRate;
    engine_->setFrameNoticeRate(seen ? refresh : 0);
}

void TfmKelvane::frameProcessed() {
    // Does nothing in the tray, where the notice rate is 0 as well.
    statusRefresh();
    // The video window paints the newest frame of the graph at the same pace.
    camPage_->repaintVideo();
}

void TfmKelvane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit headViewResized();
}

// ---------------------------------------------------------------------------------------
// Close

void TfmKelvane::closeWithoutQuestions() {
    // Stays set, so the close event takes the silent branch: a modified profile is saved instead
    // of asked about.
    closingWithoutQuestions_ = true;
    close(); // a hidden window (in the tray) gets its close event too
}

void TfmKelvane::closeEvent(QCloseEvent* event) {
    // After one completed close, or when start() did not succeed, there is nothing left to shut
    // down.
    if (closed_ || !started_) {
        event->accept();
        return;
    }
    const TConfig& config = engine_->config();
    if (closingWithoutQuestions_) {
        if (context_.profileManager->modified()) {
            context_.profileManager->SaveProfile();
        }
    } else {
        // Both questions come before anything is stopped, so a No leaves the application running
        // unchanged.
        if (config.getBinaryOptions(BinaryOption::ConfirmClose) &&
            dialogs_->question(this, QString::fromUtf8(text::kConfirmClose),
                               QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        // The profile manager's question about a modified profile, or its silent save.
        if (!context_.profileManager->queryClose()) {
            event->ignore();
            return;
        }
    }
    // Set before the shutdown begins: a message box below runs its own event loop, and a second
    // close event arriving there must not start the shutdown again. The destructor also sees it
    // and leaves the engine alone.
    closed_ = true;
    // Stopped early, so no tick reaches the hotkeys or the engine while they are being shut down.
    timerKey_->stop();
    context_.profileManager->saveState();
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
        // A failed stop is shown, but the link and the engine are still closed below, which is why
        // each step has its own try block.
        showError(qs(e.what()));
    }
    // No more events may be delivered to the window once the engine starts to close.
    if (link_ != nullptr) {
        link_->stop();
    }
    try {
        engine_->close();
    } catch (const std::exception& e) {
        showError(qs(e.what()));
    }
    emit headDisplayReleased();
    tray_->SetVisible(false);
    event->accept();
}

} // namespace ui
