#pragma once

// TfmKelvane: the main window. It owns the engine (through EngineControl), shows the status of
// each processed frame, hosts the handlers of the pages' controls and runs the application's
// start-up and close sequences on the window's side: the single-instance check, the
// configuration and the profile applied to the controls, the version text, the hints, the key
// timer, "/tray" and the start options; at close the questions, the stop of capture and the
// engine's close.
//
// The pages' forms (Kelvane*.ui) name every control as the design does; handlers reach the
// controls through the control tables filled at start-up. Other units plug in at the seams:
// the profile manager (ProfileManagerSeam, placed into `gpProfiles`), the head display (inside
// `paHead`, fed through the head signals), the hotkeys (the key timer's tick and the "apply
// hotkeys" signal), the curve panels, the camera dialogs and the outputs' devices.

#include "engine/EngineControl.h"
#include "platform/InputPoller.h"
#include "settings/Parameters.h"
#include "ui/HeadDisplay.h"
#include "ui/KeysPage.h"
#include "ui/PageContext.h"
#include "ui/StatusRefresh.h"
#include "ui/StreamDialog.h"

#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QFrame;
class QDragEnterEvent;
class QDropEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QTimer;
class QToolButton;
class QPushButton;
class HotKeyEdit;
class TResponseCfg;
class CurvePopupMenu;

namespace Ui {
class TfmKelvane;
} // namespace Ui

namespace ui {

class EngineLink;
class TKelvaneTray;
class TUrlLink;
class TProfilesMngr;
class WindowHotkeys; // ui/WindowHotkeys.h
class WindowOutputs; // ui/WindowOutputs.h
class AboutPage;
class CamPage;
class ForceCamPropForm;
class CurvesPage;
class DebugPage;
class GlobalPage;
class KeysPage;
class OutputPage;
class ProfilePage;
class SetupPage;

// The message boxes and file dialogs of the window; tests answer them with a script.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Error icon, OK.
    virtual void error(QWidget* parent, const QString& text) = 0;
    // A plain message, OK.
    virtual void message(QWidget* parent, const QString& text) = 0;
    // Confirmation with the given buttons; the answer (Cancel or No when the box is closed).
    virtual QMessageBox::StandardButton question(QWidget* parent, const QString& text,
                                                 QMessageBox::StandardButtons buttons) = 0;
    // Warning icon, OK and Abort.
    virtual QMessageBox::StandardButton warning(QWidget* parent, const QString& text) = 0;
    // An existing file; empty when cancelled.
    virtual QString openFile(QWidget* parent, const QString& filter) = 0;
    // The camera's own controls (modal). Default: the camera dialog on the camera's device.
    virtual void cameraDialog(QWidget* parent, const CameraDevice& camera);
    // The camera's stream formats (modal), the current line selected: the line chosen, or
    // nothing. Default: the stream dialog on the camera's device.
    virtual std::optional<StreamChoice> streamDialog(QWidget* parent, const CameraDevice& camera,
                                                     const std::string& currentSubtype,
                                                     int currentWidth, int currentHeight);
    // The centre-of-rotation calibration (modal) with the offsets in use: the offsets the
    // player accepted, or nothing. Default: CalibrationDialog on the recorder.
    virtual std::optional<std::array<std::int32_t, 4>>
    calibrationDialog(QWidget* parent, RotationCalibrationRecorder& recorder,
                      const std::array<std::int32_t, 4>& current, std::int32_t clipMount);
};

// Qt's message boxes and file dialog.
class QtDialogs final : public Dialogs {
public:
    void error(QWidget* parent, const QString& text) override;
    void message(QWidget* parent, const QString& text) override;
    QMessageBox::StandardButton question(QWidget* parent, const QString& text,
                                         QMessageBox::StandardButtons buttons) override;
    QMessageBox::StandardButton warning(QWidget* parent, const QString& text) override;
    QString openFile(QWidget* parent, const QString& filter) override;
};

// What the window needs of the profile manager (TProfilesMngr), which start-up places into
// `gpProfiles`; tests may plug in one of their own.
class ProfileManagerSeam {
public:
    virtual ~ProfileManagerSeam() = default;
    virtual bool modified() const = 0;
    virtual void SetModified(bool modified) = 0;
    // The current profile's file name without folder and extension.
    virtual QString profileName() const = 0;
    virtual void SaveProfile() = 0;
    // Writes the manager's state into the settings (at close).
    virtual void saveState() = 0;
    // At close: the question about a modified profile, or its silent save. False: the close
    // is cancelled.
    virtual bool queryClose() = 0;
    virtual void setAutoLoad(bool on) = 0;
    virtual void setAutoSave(bool on) = 0;
};

// The texts of the window's string table.
namespace text {
inline constexpr const char* kTitle = "Kelvane";
inline constexpr const char* kModified = "  (modified)";
inline constexpr const char* kAnotherInstance = "Another instance is running. Terminating";
inline constexpr const char* kConfirmClose = "Are you sure you want to close Kelvane?";
inline constexpr const char* kDimensionError = "Model dimensions must be greater than zero.";
inline constexpr const char* kCalibrationNeedsVideo =
    "Start the video first: the calibration follows the clip's LEDs while you turn the head.";
inline constexpr const char* kSaveChangesBefore = "Would you like to save changes to ";
inline constexpr const char* kSaveChangesAfter = " ?";
inline constexpr const char* kSensitivityHint =
    "High sensitivity reduces tracking resolution.\r\nIncreasing translation sensitivities too "
    "high in 6DOF mode can\r\nintroduce unwanted translation during head rotation.";
inline constexpr const char* kDeadzoneHint =
    "Increases stability and smoothness with some loss of low to mid-speed responsiveness.\r\n"
    "High speed responsiveness not affected as much. Additional smoothing applied by "
    "games\r\nneeds to be taken into consideration.";
inline constexpr const char* kZoomingHint =
    "Increases smoothing to stabilize view when moving head forward.\r\nEspecially useful for "
    "games that use Z-axis zooming or require a steady view.\r\nWorks in both 2DOF and 6DOF "
    "games.";
inline constexpr const char* kDynamicHint =
    "Reduce smoothing during motion to improve responsiveness while maintaining "
    "stability.\r\nTracking generally less smooth but depends on the amount of in-game "
    "smoothing.";
inline constexpr const char* kAutoLoadHint =
    "When 6dof capable game launched, its associated profile is loaded.\r\nAny profile changes "
    "are discarded unless option to auto save profile is checked.";
inline constexpr const char* kLinkMissing = "Not found: %1";
inline constexpr const char* kNoTray =
    "This desktop has no notification area: Kelvane stays on the task bar when minimised.";
} // namespace text

// Hint colour (sky blue) and delays.
inline constexpr int kHintRed = 166;
inline constexpr int kHintGreen = 202;
inline constexpr int kHintBlue = 240;
inline constexpr int kHintPauseMs = 1000;
inline constexpr int kHintHideMs = 10000;
// The key timer: hotkey polling and auto-minimise.
inline constexpr int kKeyTimerMs = 55;
// Ticks without the focus before the window minimises itself (about 22 s).
inline constexpr int kAutoMinimizeTicks = 400;
// The window's frame minimum (812 x 564) less the decoration the design counts (8 x 27):
// Qt's minimum size is the client area's.
inline constexpr int kClientWidth = 804;
inline constexpr int kClientHeight = 537;
inline constexpr int kPageControlMinHeight = 417;
inline constexpr int kLeftColumnMinWidth = 400;

// Page indices of PageControl1.
namespace Page {
enum : int { Cam = 0, Profile, Output, Curves, Keys, Global, Setup, About, Debug };
} // namespace Page
inline constexpr int kPageCount = 9;

class TfmKelvane : public QWidget, private EngineListener {
    Q_OBJECT

public:
    // The engine, telling the window (its listener) what happens.
    using EngineFactory = std::function<std::unique_ptr<EngineControl>(EngineListener& listener)>;

    struct Options {
        EngineFactory makeEngine;
        // The command line without the program name.
        QStringList arguments;
        // The program's file, for the start-up entry; the entry's path.
        std::filesystem::path programFile;
        std::filesystem::path autostartFile;
        // Files the About page links to (the installed README and licence, the folders).
        std::filesystem::path readmeFile;
        std::filesystem::path licenceFile;
        std::filesystem::path programFolder;
        std::filesystem::path settingsFolder;
        // Message boxes; null: Qt's.
        Dialogs* dialogs = nullptr;
        // The hotkeys' keyboard and mouse, and their clock (ms); empty: the desktop's poller
        // (platform::createInputPoller) and the tick count.
        std::function<platform::InputPollerChoice()> makeInputPoller;
        std::function<std::uint32_t()> tickCount;
    };

    explicit TfmKelvane(Options options, QWidget* parent = nullptr);
    ~TfmKelvane() override;

    // The start-up sequence. False: the application must end (a second copy, or an error the
    // user has seen).
    bool start();
    // Shows the window as the start options ask: straight into the tray for "/tray" or
    // StartMinimized, else normally.
    void showAtStart();
    // The close of a signal (SIGTERM, SIGINT, SIGHUP) or of the desktop session's end: the
    // normal close without its questions, which nobody is there to answer. A modified profile
    // is saved, as the close's silent save does: saving keeps the player's changes, and only a
    // "No" that nobody gave would drop them.
    void closeWithoutQuestions();

    EngineControl& engine() { return *engine_; }
    TKelvaneTray& tray() { return *tray_; }
    bool startsInTray() const { return startInTray_; }

    void setProfileManager(ProfileManagerSeam* manager);
    // The profile manager in gpProfiles; the head display in paHead (null where OpenGL
    // cannot be had, and while in the tray); the "Force Exposure" window.
    TProfilesMngr* profilesMngr() const { return profilesMngr_; }
    THeadDisplay* headDisplay() const { return headDisplay_; }
    ForceCamPropForm* forceCamPropForm() const;

    // --- Operations of the window used by other units.
    void applyConfiguration();
    void applyProfile();
    void refreshTitle();
    void markProfileModified();
    // The loading flag: the controls are being filled from a profile.
    bool loading() const { return loading_; }
    // The status refresh (the frame notice).
    void statusRefresh();
    // The run-state handler.
    void runStateChanged(std::uint8_t runState) override;
    // A profile was renamed: its new path goes into the configuration.
    void profileRenamed(const std::filesystem::path& path);
    // The key timer; the hotkeys connect their polling to its timeout.
    QTimer* keyTimer() const { return timerKey_; }
    int autoMinimizeCounter() const { return autoMinimizeCounter_; }
    // The window had been active and lost activation to another window: the idle count of
    // "AutoMinimize" runs only then.
    bool lostActivation() const;
    // The head display's eight aids (HeadAids 0..7) as the menu shows them.
    QMenu* headAidsMenu() const { return headMenu_; }
    // PopCurve, the menu the six curve panels share.
    CurvePopupMenu* PopCurve() const;
    std::array<bool, kHeadAidCount> HeadAids() const;

    // Control tables (in their design order).
    const std::array<QToolButton*, kPageCount>& pageButtons() const { return pageButtons_; }
    const std::array<QLabel*, kPointImageCount>& pointImages() const { return pointImages_; }
    PointImage pointImageOf(int index) const { return pointImageStates_[index]; }

signals:
    // Seams for the other units.
    void applyHotkeys();    // apply profile: the hotkey fields and their boxes
    void applyKeyOutputs(); // apply profile: the key output fields
    void applyCurves();     // apply profile: the curve panels take the points
    void joystickControllerSelected(int controller); // udPPJoyControllerClick
    void headPose(const std::array<float, kAxisCount>& values, bool zooming);
    void headAidsChanged(const std::array<bool, kHeadAidCount>& aids);
    void headViewChanged(int view);
    void headCurveLimitsChanged();
    void headDisplayReleased(); // into the tray: free the head display
    void headDisplayRestored(); // back from the tray: create it again
    void headViewResized();     // resize and both splitters
    void gameIdShown(std::int32_t id);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Profile files dropped from the desktop go to the profile manager.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // EngineListener
    void frameProcessed() override;
    void videoStateChanged(const VideoState& state) override;
    void openCameraPage(const CameraDevice& camera) override;
    void openStreamPage(const CameraDevice& camera) override;
    void gameAnnounced(std::int32_t id) override;
    void outputFailed(OutputFailure output, const std::string& text) override;
    void captureFailed(const std::string& text) override { showError(text); }
    void settingsRefused(const std::string& text) override { showError(text); }
    // The game client library's questions.
    bool asksQuestions() const override { return true; }
    void beep() override;
    bool warn(const std::string& text) override;
    std::optional<std::string> chooseFile(const std::string& description,
                                          const std::string& pattern) override;
    void showError(const std::string& text) override;

    void fillControlTables();
    void fitMinimumSize();
    void connectHandlers();
    void applyHints();
    void showError(const QString& text);

    // Handlers (names of the design).
    void sbPageChange(QToolButton* sender);
    void butStartClick();
    void btCenterClick();
    void combViewChange(int index);
    void headAidClick(int index);
    void timerKeyTimer();
    void postMinimize();
    void trayRestored();
    void trayMinimized();

    void setPointImage(int index, PointImage image);
    void resetRateLabels();
    void updateFrameNoticeRate();
    QString profileName() const;

    Options options_;
    std::unique_ptr<Dialogs> ownDialogs_;
    Dialogs* dialogs_;
    std::unique_ptr<Ui::TfmKelvane> form_;

    // What the pages share with the window (ui/PageContext.h); the engine, which the pages
    // reach through it, outlives them.
    PageContext context_;
    std::unique_ptr<EngineControl> engine_;
    EngineLink* link_ = nullptr; // from the engine's start
    std::unique_ptr<CamPage> camPage_;
    std::unique_ptr<AboutPage> aboutPage_;
    std::unique_ptr<DebugPage> debugPage_;
    std::unique_ptr<CurvesPage> curvesPage_;
    std::unique_ptr<KeysPage> keysPage_;
    std::unique_ptr<ProfilePage> profilePage_;
    std::unique_ptr<GlobalPage> globalPage_;
    std::unique_ptr<OutputPage> outputPage_;
    std::unique_ptr<SetupPage> setupPage_;
    TKelvaneTray* tray_ = nullptr;
    QTimer* timerKey_ = nullptr;
    QMenu* headMenu_ = nullptr;
    std::array<QAction*, kHeadAidCount> headAidItems_{};
    StatusRefresh refresh_;

    // Control tables.
    std::array<QLabel*, 4> imageLabels_{};
    std::array<QLabel*, kAxisCount> poseLabels_{};
    std::array<QLabel*, kAxisCount> smoothingLabels_{};
    std::array<QToolButton*, kPageCount> pageButtons_{};
    std::array<QLabel*, kPointImageCount> pointImages_{};
    std::array<PointImage, kPointImageCount> pointImageStates_{};
    std::array<QPixmap, 3> pointStateImages_; // grey, red, green

    bool loading_ = false;
    bool started_ = false;
    bool closed_ = false;
    bool closingWithoutQuestions_ = false;
    bool activatedOnce_ = false; // active since the start or the last minimise
    bool startInTray_ = false;
    int autoMinimizeCounter_ = 0;

    // The profile manager's glue (Kelvane_fm_profiles.cpp): created at start-up, then selecting the
    // configured profile. The glue object handles the manager's notifications, adapts it to
    // ProfileManagerSeam and puts its boxes through Dialogs; the manager owns it.
    class ProfilesGlue;
    void createProfilesMngr();
    void selectConfiguredProfile();
    TProfilesMngr* profilesMngr_ = nullptr;
    ProfilesGlue* profilesGlue_ = nullptr;
    // The head display's glue (Kelvane_fm_head.cpp): made at start-up and after the tray,
    // freed in the tray, fed by the head signals, shown only while tracking runs.
    void connectHeadDisplay();
    void createHeadDisplay();
    void passHeadLimits();
    void showHeadDisplay(bool shown);
    QPointer<THeadDisplay> headDisplay_;

    // The hotkeys and the Output page's devices (destroyed before the engine and the widgets).
    std::unique_ptr<WindowHotkeys> hotkeyGlue_;
    std::unique_ptr<WindowOutputs> outputGlue_;
};

} // namespace ui
