// The main window's glue on a recording engine (offscreen): the profile manager in gpProfiles
// with the configured profile, game announcements, dropped profile files and the close
// question; the camera buttons and their dialogs; the head panel's caption where OpenGL
// cannot be had.

#include "settings/IniFile.h"
#include "settings/Parameters.h"
#include "tests/ui/MainWindowFixture.h"
#include "tests/ui/ScriptedWindowDialogs.h"
#include "tracking/Response.h"
#include "ui/ForceCamProp_fm.h"
#include "ui/HeadDisplay.h"
#include "ui/KelvaneTray.h"
#include "ui/Kelvane_fm.h"
#include "ui/ProfilesMngr_fm.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// A profile file whose Average tells it apart.
void writeProfile(const std::filesystem::path& file, int average) {
    // Callers pass folders that do not exist yet, such as Profiles or desktop, so the folder is
    // made before the file is written.
    std::filesystem::create_directories(file.parent_path());
    // No test creates none.ini, so the profile below starts from what LoadProfile yields for
    // absent keys, and Average is then the one value set by hand.
    IniFile none(file.parent_path() / "none.ini");
    TProfile profile;
    profile.LoadProfile(none);
    profile.Average = average;
    IniFile out(file);
    profile.SaveProfile(out);
}

CurvePoints curveOf(const std::filesystem::path& file, int axis) {
    IniFile ini(file);
    TProfile profile;
    profile.LoadProfile(ini);
    return profile.curvePointsOf(axis);
}

// Collects column 0 of the root items in tree order and does not descend into children. Comparing
// the result with a list therefore checks order and count as well as names.
std::vector<QString> topLevelTexts(const ui::TProfilesMngr& mngr) {
    std::vector<QString> texts;
    for (int i = 0; i < mngr.TreeView()->topLevelItemCount(); ++i) {
        texts.push_back(mngr.TreeView()->topLevelItem(i)->text(0));
    }
    return texts;
}

class MainWindowWiringTest : public MainWindowFixture {
protected:
    // The window over a fake engine whose application folder is `app`; `prepare` edits the
    // settings before start-up.
    std::unique_ptr<ui::TfmKelvane> started(Prepare prepare = {}) {
        engineFolder = app;
        return startedWindow(windowOptions(dialogs, std::move(prepare)));
    }
    std::filesystem::path profiles() const { return app / "Profiles"; }
    // Two profiles told apart by their Average (Default 2, Other 4), and the game 77 known and
    // assigned to Other.
    void writeGameSetUp() const {
        writeProfile(profiles() / "Default.kvx", 2);
        writeProfile(profiles() / "Other.kvx", 4);
        writeFile(app / "Games.ini", "[Games]\n77=Seventy\n");
        writeFile(app / "Kelvane.ini", "[Games]\n77=Other\n");
    }
    // Auto load on, auto save off.
    static void autoLoadWithoutSave(FakeEngine& fake) {
        TConfig& c = fake.mutableConfig();
        c.setBinaryOptions(BinaryOption::AutoLoadProfile, true);
        c.setBinaryOptions(BinaryOption::AutoSaveProfile, false);
    }

    std::filesystem::path app = temp.path();
    ScriptedWindowDialogs dialogs;
};

// ---------------------------------------------------------------------------------------
// The profile manager

TEST_F(MainWindowWiringTest, ConfiguredProfileIsSelectedInGpProfilesAndApplied) {
    for (const bool defaultExists : {true, false}) {
        SCOPED_TRACE(defaultExists ? "Default.kvx exists" : "Default.kvx is missing");
        app = temp / (defaultExists ? "with" : "without");
        if (defaultExists) {
            writeProfile(profiles() / "Default.kvx", 2);
        }
        writeProfile(profiles() / "Other.kvx", 4);
        auto window = started([this](FakeEngine& fake) {
            fake.mutableConfig().Profile = (profiles() / "Other.kvx").string();
        });

        ui::TProfilesMngr* mngr = window->profilesMngr();
        ASSERT_NE(mngr, nullptr);
        auto* box = child<QGroupBox>(*window, "gpProfiles");
        EXPECT_EQ(mngr->parentWidget(), box);
        ASSERT_NE(box->layout(), nullptr);
        EXPECT_EQ(box->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
        EXPECT_EQ(topLevelTexts(*mngr), (std::vector<QString>{"Default", "Other"}));

        // Selecting the configured profile loaded it through the engine and filled the controls.
        EXPECT_EQ(mngr->currentProfilePath(), profiles() / "Other.kvx");
        ASSERT_FALSE(engine->loadedProfiles.empty());
        EXPECT_EQ(engine->loadedProfiles.back(), profiles() / "Other.kvx");
        EXPECT_EQ(engine->config().Profile, (profiles() / "Other.kvx").string());
        EXPECT_EQ(child<QSlider>(*window, "tbAverage")->value(), 4);
        EXPECT_EQ(window->windowTitle(), "Kelvane - Other");

        // A missing default profile is made with linear rotations and medium-deadzone
        // translations.
        const std::filesystem::path defaults = profiles() / "Default.kvx";
        ASSERT_TRUE(std::filesystem::exists(defaults));
        if (!defaultExists) {
            EXPECT_EQ(curveOf(defaults, AxisIndex::Yaw), ResponseCurve::presetPoints(0));
            EXPECT_EQ(curveOf(defaults, AxisIndex::Roll), ResponseCurve::presetPoints(0));
            EXPECT_EQ(curveOf(defaults, AxisIndex::X), ResponseCurve::presetPoints(2));
            EXPECT_EQ(curveOf(defaults, AxisIndex::Z), ResponseCurve::presetPoints(2));
        }
    }
}

TEST_F(MainWindowWiringTest, GameAnnouncementThroughTheEngineSwitchesTheProfile) {
    writeGameSetUp();
    auto window = started([](FakeEngine& fake) {
        autoLoadWithoutSave(fake);
        fake.mutableConfig().setBinaryOptions(BinaryOption::AutoMinimize, true);
    });
    window->show();
    ui::TProfilesMngr* mngr = window->profilesMngr();
    ASSERT_NE(mngr, nullptr);
    EXPECT_EQ(mngr->profileName(), "Default");
    child<QSlider>(*window, "tbAverage")->setValue(9); // modified, and not saved below
    EXPECT_EQ(window->windowTitle(), "Kelvane - Default  (modified)");

    engine->announceGame(77);
    // Auto load without auto save: the game's profile, no question, the changes discarded.
    EXPECT_EQ(mngr->currentProfilePath(), profiles() / "Other.kvx");
    EXPECT_EQ(window->windowTitle(), "Kelvane - Other");
    EXPECT_EQ(child<QSlider>(*window, "tbAverage")->value(), 4);
    EXPECT_FALSE(dialogs.showedTextStarting("Would you like to save changes"));
    EXPECT_EQ(engine->saves, 0);
    EXPECT_EQ(child<QLabel>(*mngr, "laGameID")->text(), "77");
    EXPECT_FALSE(child<QPushButton>(*mngr, "btNewID")->isEnabled()); // a known game
    // The window's own handling follows: AutoMinimize puts it into the tray.
    QApplication::processEvents();
    EXPECT_TRUE(window->tray().Visible());
    window->tray().restore();

    // An unknown game: "Add game" offered, the profile stays, a negative ID shows its sign.
    engine->announceGame(-5);
    EXPECT_EQ(mngr->currentProfilePath(), profiles() / "Other.kvx");
    EXPECT_TRUE(child<QPushButton>(*mngr, "btNewID")->isEnabled());
    EXPECT_EQ(child<QLabel>(*mngr, "laGameID")->text(), "-5");
}

// A game already announcing itself while the window starts (the engine's channel opens early
// in the start) gets its profile once the window is up, not the configured one.
TEST_F(MainWindowWiringTest, AGameAnnouncedDuringStartUpGetsItsProfile) {
    writeGameSetUp();
    auto window = started([](FakeEngine& fake) {
        autoLoadWithoutSave(fake);
        fake.announcedDuringStart = {77};
    });
    ui::TProfilesMngr* mngr = window->profilesMngr();
    ASSERT_NE(mngr, nullptr);
    EXPECT_EQ(mngr->currentProfilePath(), profiles() / "Other.kvx");
    EXPECT_EQ(window->windowTitle(), "Kelvane - Other");
    EXPECT_EQ(child<QSlider>(*window, "tbAverage")->value(), 4);
    EXPECT_EQ(child<QLabel>(*mngr, "laGameID")->text(), "77");
}

TEST_F(MainWindowWiringTest, DroppedProfileFileIsMovedIntoProfiles) {
    auto window = started();
    ui::TProfilesMngr* mngr = window->profilesMngr();
    ASSERT_NE(mngr, nullptr);
    const std::filesystem::path outside = temp / "desktop";
    writeProfile(outside / "Dropped.kvx", 6);
    writeProfile(outside / "Capitals.KVX", 6); // the extension is matched exactly
    writeFile(outside / "notes.txt", "not a profile");

    QMimeData data;
    data.setUrls(
        {QUrl::fromLocalFile(QString::fromStdString((outside / "notes.txt").string())),
         QUrl::fromLocalFile(QString::fromStdString((outside / "Dropped.kvx").string())),
         QUrl::fromLocalFile(QString::fromStdString((outside / "Capitals.KVX").string()))});
    EXPECT_TRUE(window->acceptDrops());
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());

    EXPECT_TRUE(std::filesystem::exists(profiles() / "Dropped.kvx"));
    EXPECT_FALSE(std::filesystem::exists(outside / "Dropped.kvx"));
    EXPECT_TRUE(std::filesystem::exists(outside / "Capitals.KVX"));
    EXPECT_TRUE(std::filesystem::exists(outside / "notes.txt"));
    EXPECT_EQ(topLevelTexts(*mngr), (std::vector<QString>{"Default", "Dropped"}));
    EXPECT_EQ(mngr->profileName(), "Default"); // the current profile stays current
}

TEST_F(MainWindowWiringTest, CancelInTheProfileManagersCloseQuestionKeepsTheWindow) {
    writeFile(app / "Games.ini", "[Games]\n77=Seventy\n");
    auto window = started([](FakeEngine& fake) {
        fake.mutableConfig().setBinaryOptions(BinaryOption::ConfirmClose, false);
        fake.mutableConfig().setBinaryOptions(BinaryOption::AutoSaveProfile, true);
    });
    window->show();
    ui::TProfilesMngr* mngr = window->profilesMngr();
    ASSERT_NE(mngr, nullptr);
    child<QSlider>(*window, "tbGameSensitivityRoll")->setValue(140);
    ASSERT_TRUE(mngr->modified());

    dialogs.answers = {QMessageBox::Cancel};
    EXPECT_FALSE(window->close());
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back(), "Would you like to save changes to Default ?");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(mngr->modified());
    EXPECT_EQ(window->windowTitle(), "Kelvane - Default  (modified)");
    EXPECT_FALSE(engine->closed);
    EXPECT_EQ(engine->saves, 0);
    EXPECT_FALSE(std::filesystem::exists(app / "Kelvane.ini")); // the games not yet written

    // No: closed without saving; the manager writes the games into the settings.
    dialogs.answers = {QMessageBox::No};
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(engine->closed);
    EXPECT_EQ(engine->saves, 0);
    IniFile settings(app / "Kelvane.ini");
    EXPECT_EQ(settings.readString("Games", "77", ""), "Default");
}

// ---------------------------------------------------------------------------------------
// The camera buttons

TEST_F(MainWindowWiringTest, CameraButtonsOpenTheDialogsOfTheSelectedCamera) {
    auto window = started();
    auto* camera = child<QPushButton>(*window, "butCamera");
    auto* stream = child<QPushButton>(*window, "butStream");
    // click() does nothing on a disabled button, so both are enabled by hand.
    camera->setEnabled(true);
    stream->setEnabled(true);

    // The demo: the video manager opens no page.
    std::size_t from = engine->commands.size();
    camera->click();
    EXPECT_EQ(engine->commandsSince(from), std::vector<std::string>{"showCameraPage"});
    EXPECT_TRUE(dialogs.cameraDialogs.empty());

    // A camera: its controls, once per click (the page does not ask again).
    engine->camera = CameraDevice{"Cam A", "/dev/video7", 320, 240};
    from = engine->commands.size();
    camera->click();
    EXPECT_EQ(engine->commandsSince(from), std::vector<std::string>{"showCameraPage"});
    ASSERT_EQ(dialogs.cameraDialogs.size(), 1u);
    EXPECT_EQ(dialogs.cameraDialogs[0].path, "/dev/video7");

    // Its formats: the current one selected, the choice stored and the video window sized.
    window->findChild<QWidget*>("VideoWindow1")->setFixedSize(320, 240);
    dialogs.streamAnswer = ui::StreamChoice{std::string(MediaSubtype::MJPG), 640, 480, {}};
    from = engine->commands.size();
    stream->click();
    ASSERT_EQ(dialogs.streamDialogs.size(), 1u);
    EXPECT_EQ(dialogs.streamDialogs[0].name, "Cam A");
    EXPECT_EQ(dialogs.streamCurrentSubtype, MediaSubtype::RGB24);
    // The current size offered to the dialog matches the 320 x 240 of the camera set above, not
    // the 640 x 480 of the scripted answer.
    EXPECT_EQ(dialogs.streamCurrentWidth, 320);
    EXPECT_EQ(dialogs.streamCurrentHeight, 240);
    EXPECT_EQ(
        engine->commandsSince(from),
        (std::vector<std::string>{
            "showStreamPage", "setStreamFormat(" + std::string(MediaSubtype::MJPG) + ",640,480)"}));
    EXPECT_EQ(window->findChild<QWidget*>("VideoWindow1")->size(), QSize(640, 480));

    // Cancelled: nothing changes.
    dialogs.streamAnswer.reset();
    from = engine->commands.size();
    stream->click();
    EXPECT_EQ(engine->commandsSince(from), std::vector<std::string>{"showStreamPage"});
}

TEST_F(MainWindowWiringTest, ForceExposureButtonShowsTheWindowOnTheEnginesState) {
    auto window = started([](FakeEngine& fake) {
        fake.exposure.setCameraControlInterface(true);
        // Set before the window exists, so the slider showing -5 later proves that the form reads
        // the engine's state.
        fake.exposure.setExposure(-5);
    });
    ui::ForceCamPropForm* form = window->forceCamPropForm();
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->isVisible());
    // Addresses are compared: the form must work on the engine's own object, since a copy with
    // equal values would lose later changes.
    EXPECT_EQ(&form->forceCamProp(), &engine->forceCamProp());

    auto* button = child<QPushButton>(*window, "butForceExposure");
    button->setEnabled(true);
    button->click();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isWindow());
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(form->windowTitle(), "Force Exposure");
    EXPECT_EQ(child<QSlider>(*form, "tbExposure")->value(), -5);
    // Its changes go to the engine's TForceCamProp.
    child<QSlider>(*form, "tbExposure")->setValue(-9);
    EXPECT_EQ(engine->forceCamProp().exposure(), -9);
}

// ---------------------------------------------------------------------------------------
// The head panel without OpenGL

TEST_F(MainWindowWiringTest, OffscreenHeadPanelShowsTheCaptionThroughTrackingAndTheTray) {
    auto window = started();
    window->show();
    auto* paHead = child<QWidget>(*window, "paHead");
    EXPECT_EQ(window->headDisplay(), nullptr);
    EXPECT_EQ(ui::THeadDisplay::ownerCaption(paHead), ui::kCaptionSceneNotCreated);

    QTest::mouseClick(child<QPushButton>(*window, "butStart"), Qt::LeftButton);
    engine->refresh.curveScale.fill(5214.87f);
    engine->refresh.axisValue = {100, 200, 300, 40, 50, 60};
    window->statusRefresh();
    window->setWindowState(Qt::WindowMinimized); // into the tray and back
    QApplication::processEvents();
    ASSERT_TRUE(window->tray().Visible());
    window->tray().restore();
    EXPECT_EQ(window->headDisplay(), nullptr);
    EXPECT_EQ(ui::THeadDisplay::ownerCaption(paHead), ui::kCaptionSceneNotCreated);
}

} // namespace
