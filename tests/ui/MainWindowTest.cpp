// The main window on a recording engine: title, pages, apply orders, hints and rings, the head
// aids, the tray, the start-up entry, the second copy and the close questions.

#include "tests/ui/MainWindowFixture.h"
#include "tests/ui/ScriptedWindowDialogs.h"
#include "tracking/Response.h"
#include "ui/KelvaneTray.h"
#include "ui/Kelvane_fm.h"
#include "ui/ResponseCfg.h"
#include "ui/UrlLink.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// The tests build the window through makeWindow() or started(), work its controls or call it
// directly, and then read the results from the fake engine (its command list, configuration and
// profile), from the controls and from the texts the scripted dialogs have shown. What a test
// wants different at start-up must be in the members or in `prepare` before the window is built.
class MainWindowTest : public MainWindowFixture {
protected:
    // The window over a fake engine, not started; `prepare` edits the settings before start-up.
    std::unique_ptr<ui::TfmKelvane> makeWindow(Prepare prepare = {}) {
        ui::TfmKelvane::Options options = windowOptions(dialogs, std::move(prepare));
        // The start-up entry test looks for this path in the entry's Exec line.
        options.programFile = "/opt/Kelvane/kelvane";
        options.programFolder = temp.path();
        options.settingsFolder = temp / "settings";
        // Both paths are empty unless the test has set them, which it must do before the window is
        // built.
        options.readmeFile = readme;
        options.licenceFile = licence;
        options.makeInputPoller = input.factory(); // not the machine's keyboard
        // A copy, so later changes to the member reach only windows built afterwards; the tray
        // argument test relies on that for its second window.
        options.arguments = arguments;
        return std::make_unique<ui::TfmKelvane>(std::move(options));
    }
    // For tests that expect a normal start. The one about a refused start uses makeWindow() and
    // checks the result of start() itself.
    std::unique_ptr<ui::TfmKelvane> started(Prepare prepare = {}) {
        auto window = makeWindow(std::move(prepare));
        start(*window);
        return window;
    }

    ScriptedWindowDialogs dialogs;
    FakeInput input;
    QStringList arguments;
    std::filesystem::path readme, licence;
};

TEST_F(MainWindowTest, TitleNamesTheProfileAndMarksItModified) {
    auto window = started();
    EXPECT_EQ(window->windowTitle(), "Kelvane - Default");
    EXPECT_EQ(window->tray().Hint(), "Kelvane - Default");
    // A profile control marks the profile modified.
    child<QSlider>(*window, "tbGameSensitivityPitch")->setValue(150);
    EXPECT_EQ(window->windowTitle(), "Kelvane - Default  (modified)");
    EXPECT_EQ(engine->profile().getSensitivity(AxisIndex::Pitch), 150);
    EXPECT_EQ(child<QLabel>(*window, "laGameSensitivityPitch")->text(), "150");
    // Applying a profile fills the controls without marking, and clears the mark.
    engine->mutableProfile().setSensitivity(AxisIndex::Yaw, 42);
    // The profile was changed without the window's knowledge, so this call has to bring the 42
    // into the slider. Moving a slider is also what marks the profile, so the title check below
    // makes sure that filling the controls does not count as a change by the user.
    window->applyProfile();
    EXPECT_EQ(window->windowTitle(), "Kelvane - Default");
    EXPECT_EQ(child<QSlider>(*window, "tbGameSensitivityYaw")->value(), 42);
    // A global control is no profile change.
    child<QSlider>(*window, "tbGlobalSensitivityYaw")->setValue(120);
    EXPECT_EQ(window->windowTitle(), "Kelvane - Default");
    EXPECT_EQ(engine->config().getSensitivity(AxisIndex::Yaw), 120);
}

TEST_F(MainWindowTest, CurveChangeStoresThePointsAndMarksTheProfile) {
    auto window = started();
    // Counts the notices, so that one preset is seen to send exactly one, however many points it
    // moves.
    int limits = 0;
    QObject::connect(window.get(), &ui::TfmKelvane::headCurveLimitsChanged, [&] { ++limits; });
    auto* roll = child<TResponseCfg>(*window, "RollCfg");
    roll->ApplyPreset(5);
    CurvePoints shown{};
    roll->GetControlPoints(shown);
    EXPECT_EQ(engine->profile().curvePointsOf(AxisIndex::Roll), shown);
    EXPECT_EQ(window->windowTitle(), "Kelvane - Default  (modified)");
    EXPECT_EQ(limits, 1);
    // Applying a profile gives the panels the profile's points.
    CurvePoints other = shown;
    // Moving one point by 10 makes the profile's curve differ from what the panel shows. Without
    // that the comparison after applyProfile() would pass even if nothing had been copied.
    other[1] = {other[1].x + 10, other[1].y};
    engine->mutableProfile().curvePointsOf(AxisIndex::Roll) = other;
    window->applyProfile();
    roll->GetControlPoints(shown);
    EXPECT_EQ(shown, other);
}

TEST_F(MainWindowTest, PrecisePoseAndFieldOfViewReachTheConfiguration) {
    // Set before the start, so the 75 in the spin box can only have come from the configuration.
    auto window = started([](FakeEngine& e) { e.mutableConfig().FieldOfView = 75; });
    auto* precise = child<QCheckBox>(*window, "cbPrecisePose");
    auto* fov = child<QSpinBox>(*window, "udFieldOfView");
    EXPECT_FALSE(precise->isChecked());
    EXPECT_EQ(fov->value(), 75);
    EXPECT_FALSE(fov->isEnabled()); // it matters only to the precise solves
    precise->click();
    EXPECT_TRUE(engine->config().PrecisePose);
    EXPECT_TRUE(fov->isEnabled());
    fov->setValue(90);
    EXPECT_EQ(engine->config().FieldOfView, 90);
    // Global settings: the profile is not marked.
    EXPECT_EQ(window->windowTitle(), "Kelvane - Default");
}

// "Calibrate" needs the video; the offsets the player accepts go into the sliders as a manual
// change (stored and passed to the solver through the engine); a cancelled calibration
// changes nothing.
TEST_F(MainWindowTest, CalibrationPutsAcceptedOffsetsIntoTheSliders) {
    auto window = started([](FakeEngine& e) {
        e.mutableConfig().Tracking_Method = TrackingMethod::Method3PClip;
        e.mutableConfig().LeftClipMount = 1;
    });
    auto* calibrate = child<QPushButton>(*window, "butOffsetCalibrate");
    ASSERT_NE(calibrate, nullptr);
    EXPECT_EQ(calibrate->text(), "Calibrate");
    calibrate->click(); // the video is stopped
    // The scripted dialogs add one entry here for each calibration opened, so an empty list means
    // that the click stopped at the message.
    EXPECT_TRUE(dialogs.calibrationCurrents.empty());
    EXPECT_TRUE(dialogs.showedTextStarting("Start the video first"));

    engine->startStop();
    // Remembers the length of the command list, so that commandsSince() returns only what the next
    // click causes and not the start of the video.
    std::size_t from = engine->commands.size();
    calibrate->click(); // cancelled
    ASSERT_EQ(dialogs.calibrationCurrents.size(), 1u);
    // The calibration begins from the four offsets in force, in the order of their indices 0 to 3.
    // They are the same numbers the configuration test sees in its setRotationOffset commands.
    EXPECT_EQ(dialogs.calibrationCurrents[0], (std::array<std::int32_t, 4>{100, 53, 58, 190}));
    EXPECT_EQ(dialogs.calibrationMount, 1);
    EXPECT_TRUE(engine->commandsSince(from).empty());
    EXPECT_EQ(child<QSlider>(*window, "tb3POffsetXZ")->value(), 190);

    // Four different numbers, none equal to the offset it replaces: each slider must then really
    // change, and a swapped pair would show in the commands.
    dialogs.calibrationAnswer = std::array<std::int32_t, 4>{120, 40, 70, 150};
    from = engine->commands.size();
    calibrate->click();
    // One command per slider, in index order. The checks below tie the ends of the array to their
    // controls: index 0 is YX with 120, index 3 is XZ with 150.
    EXPECT_EQ(engine->commandsSince(from),
              (std::vector<std::string>{"setRotationOffset(0,120)", "setRotationOffset(1,40)",
                                        "setRotationOffset(2,70)", "setRotationOffset(3,150)"}));
    EXPECT_EQ(child<QSlider>(*window, "tb3POffsetYX")->value(), 120);
    EXPECT_EQ(child<QLabel>(*window, "la3POffsetXZ")->text(), "150");
}

// The menu the six panels share, opened by a right click on a panel of the window.
TEST_F(MainWindowTest, RightClickOnACurvePanelOpensPopCurveForIt) {
    auto window = started();
    // The clicks below are sent to the native window, which exists and can take them only once the
    // window is shown and exposed.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    child<QToolButton>(*window, "sbPage4")->click();
    auto* tabs = child<QTabWidget>(*window, "pcCurves");
    CurvePopupMenu* menu = window->PopCurve();
    ASSERT_NE(menu, nullptr);
    auto pointsOf = [](const TResponseCfg& panel) {
        CurvePoints points{};
        panel.GetControlPoints(points);
        return points;
    };
    // Walks down the menus by caption and returns the action at the end of the path. For {"Soft",
    // "Large soft"} it finds "Soft" in the root, goes into its submenu and returns "Large soft"
    // there. A caption that is not found gives null. Submenu captions may only stand before the
    // last place, since a plain action has no menu to go into.
    auto pick = [](QMenu& root, const QStringList& path) {
        QMenu* current = &root;
        QAction* found = nullptr;
        for (const QString& caption : path) {
            found = nullptr;
            for (QAction* a : current->actions()) {
                if (a->text() == caption) {
                    found = a;
                }
            }
            if (found == nullptr) {
                return found;
            }
            current = found->menu();
        }
        return found;
    };

    // In the order of the axis indices, because `a` also picks the profile's curve. The first
    // three panels are on tab 0, the last three on tab 1.
    const char* panels[] = {"YawCfg", "PitchCfg", "RollCfg", "PanXCfg", "PanYCfg", "PanZCfg"};
    for (int a = 0; a < kAxisCount; ++a) {
        SCOPED_TRACE(panels[a]);
        tabs->setCurrentIndex(a < 3 ? 0 : 1);
        auto* panel = child<TResponseCfg>(*window, panels[a]);
        ASSERT_TRUE(panel->isVisible());
        // The click goes to the window and not to the panel, so Qt has to find the widget under
        // the point as it does for a real mouse. A widget lying over the plot would make this
        // fail.
        QTest::mouseClick(window->windowHandle(), Qt::RightButton, {},
                          panel->mapTo(window.get(), panel->plot()->geometry().center()));
        EXPECT_TRUE(menu->isVisible());
        EXPECT_EQ(menu->source(), panel);
        // A preset changes this curve only, in the engine and the profile.
        pick(*menu, {"Soft", "Large soft"})->trigger();
        // trigger() runs the action without closing the menu as a click would. Left open, the
        // popup would take the right click meant for the next panel.
        menu->hide();
        EXPECT_EQ(pointsOf(*panel), ResponseCurve::presetPoints(6));
        EXPECT_EQ(engine->profile().curvePointsOf(a), ResponseCurve::presetPoints(6));
        EXPECT_EQ(window->windowTitle(), "Kelvane - Default  (modified)");
        window->applyProfile(); // clears the mark for the next panel
    }

    // Without a mouse: a panel takes the focus and the menu key (which the X platform turns
    // into a keyboard context menu event for the focused widget) opens the menu for it.
    auto* roll = child<TResponseCfg>(*window, "RollCfg");
    // The loop ended on tab 1. The roll panel is on tab 0 and can take the focus only while that
    // tab is showing.
    tabs->setCurrentIndex(0);
    // QApplication::focusWidget() reports a widget only in the active window, so the activation
    // has to be waited for before the focus is set.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    roll->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), roll);
    QContextMenuEvent key(QContextMenuEvent::Keyboard, {5, 5}, roll->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(QApplication::focusWidget(), &key);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->source(), roll);
    menu->hide();

    // "Copy to" from Z onto Pitch: Pitch takes Z's points; the others keep theirs.
    tabs->setCurrentIndex(1);
    auto* z = child<TResponseCfg>(*window, "PanZCfg");
    // After the loop all six curves hold preset 6. Giving Z preset 3 makes it possible to tell a
    // copied curve from an untouched one.
    z->ApplyPreset(3);
    // Clears the mark that the preset has set, so the modified title at the end can only come from
    // the copy.
    window->applyProfile();
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {},
                      z->mapTo(window.get(), z->plot()->geometry().center()));
    ASSERT_EQ(menu->source(), z);
    pick(*menu, {"Copy to", "Pitch"})->trigger();
    menu->hide();
    EXPECT_EQ(pointsOf(*child<TResponseCfg>(*window, "PitchCfg")), ResponseCurve::presetPoints(3));
    EXPECT_EQ(engine->profile().curvePointsOf(AxisIndex::Pitch), ResponseCurve::presetPoints(3));
    // Yaw stands for the curves that were not chosen: it still has preset 6 from the loop.
    EXPECT_EQ(pointsOf(*child<TResponseCfg>(*window, "YawCfg")), ResponseCurve::presetPoints(6));
    EXPECT_EQ(window->windowTitle(), "Kelvane - Default  (modified)");
}

// The About page's four links: the documents beside the program and the two folders; one whose
// target is missing stays on the page, disabled, and says so.
TEST_F(MainWindowTest, AboutLinksPointBesideTheProgramAndSayWhatIsMissing) {
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the window looks for it.
    std::ofstream(temp / "README.md") << "# Kelvane\n";
    readme = temp / "README.md";
    licence = temp / "LICENSE"; // not there
    // The folder link is enabled only when its target exists, so the settings folder is made
    // before the window is built.
    std::filesystem::create_directories(temp / "settings");
    auto window = started();
    struct Case {
        const char* link;
        std::filesystem::path target;
        bool enabled;
    };
    const Case cases[] = {{"laLinkReadme", temp / "README.md", true},
                          {"laLinkLicence", temp / "LICENSE", false},
                          {"laLinkFolder", temp.path(), true},
                          {"laLinkSettings", temp / "settings", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        auto* link = child<ui::TUrlLink>(*window, c.link);
        EXPECT_FALSE(link->isHidden());
        // The link shows its full path whether or not the target exists, so the user can see where
        // the program looked.
        EXPECT_EQ(link->text().toStdString(), c.target.string());
        EXPECT_EQ(link->isEnabled(), c.enabled);
        // Compares two truth values: an enabled link must have no hint, and a disabled one must
        // have some.
        EXPECT_EQ(link->toolTip().isEmpty(), c.enabled) << link->toolTip().toStdString();
        if (!c.enabled) {
            EXPECT_EQ(link->toolTip().toStdString(), "Not found: " + c.target.string());
        }
    }
}

TEST_F(MainWindowTest, WindowHasTheDesignedSizeAndPages) {
    auto window = started();
    EXPECT_EQ(window->size(), QSize(ui::kClientWidth, ui::kClientHeight));
    EXPECT_EQ(window->minimumSize(), QSize(804, 537));
    auto* pages = child<QStackedWidget>(*window, "PageControl1");
    EXPECT_EQ(pages->count(), ui::kPageCount);
    EXPECT_GE(pages->minimumHeight(), 417);

    // In the order of the page buttons. The last one is the debug page, which has no hint and
    // whose button stays hidden.
    const char* captions[] = {"Cam",    "Profile", "Output", "Curves", "Keys",
                              "Global", "Setup",   "About",  "D"};
    const char* hints[] = {"Camera and filter management",
                           "Profile selection and axis adjustments",
                           "Profile output",
                           "Profile response curves",
                           "Profile hotkeys",
                           "Global axis adjustment and settings",
                           "Setup tracking mode",
                           "Would you like to know more?",
                           ""};
    // Children of a window that is not shown are never visible, so without this the visibility
    // check in the loop would fail for the ordinary buttons.
    window->show();
    for (int i = 0; i < ui::kPageCount; ++i) {
        QToolButton* button = window->pageButtons()[i];
        EXPECT_EQ(button->objectName(), QString("sbPage%1").arg(i + 1));
        EXPECT_EQ(button->text(), captions[i]);
        EXPECT_EQ(button->toolTip(), hints[i]);
        EXPECT_EQ(button->isVisible(), i != ui::Page::Debug) << i;
    }
    // Jumps forwards and backwards, so a button that merely turned to the next page would be
    // caught. The indices count from 0 while the object names count from 1: index 2 is sbPage3,
    // the Output page.
    for (int i : {2, 6, 0, 7}) {
        QTest::mouseClick(window->pageButtons()[i], Qt::LeftButton);
        EXPECT_EQ(pages->currentIndex(), i);
    }
    // The hotkeys page takes the focus away from the hotkey fields.
    QApplication::setActiveWindow(window.get());
    // The About page is still open from the loop, so the field cannot take the focus yet; Qt
    // remembers it for when it becomes visible. Opening the page would then put the cursor into a
    // hotkey field, where the next key pressed could be taken as a new hotkey.
    child<QWidget>(*window, "hkCenter")->setFocus();
    QTest::mouseClick(window->pageButtons()[ui::Page::Keys], Qt::LeftButton);
    EXPECT_EQ(pages->currentIndex(), ui::Page::Keys);
    EXPECT_EQ(QApplication::focusWidget(), pages);
}

TEST_F(MainWindowTest, ConfigurationIsAppliedInItsOrder) {
    // The values are chosen so that they can be recognised in the commands: a step that sent
    // something else than the configuration's value would show as a wrong number.
    auto window = started([](FakeEngine& fake) {
        TConfig& c = fake.mutableConfig();
        c.Tracking_Method = TrackingMethod::Method3PCap;
        c.Threshold = 180;
        c.LeftClipMount = 1;
        c.NumberInterpolationSamples = 3;
        c.AutoNumberInterpolationSamples = false;
        c.InterpWebcamFPS = 60;
    });
    // The whole list is compared, so a missing, additional or swapped call fails the test. The 3
    // interpolation samples of the configuration become setExtraInterpSamples(2), since one of
    // them is not an extra one.
    const std::vector<std::string> expected = {
        "Start",
        "selectTrackingMethod(2)",
        "setThreshold(180)",
        "setClipMount(1)",
        "setRotationOffset(0,100)",
        "setRotationOffset(1,53)",
        "setRotationOffset(2,58)",
        "setRotationOffset(3,190)",
        "setExtraInterpSamples(2)",
        "setAutoInterp(0)",
        "setInterpWebcamFPS(60)",
        "selectTrackingMethod(2)", // the model of the method, once more
        // the profile: the engine's part, then the controls with their handlers
        "applyProfile",
        "setAverage(1)",
        "setDynamic(15)",
    };
    EXPECT_EQ(engine->commands, expected);
    // The same settings must also have reached the controls, not only the engine.
    EXPECT_TRUE(child<QToolButton>(*window, "sbTrack3PCap")->isChecked());
    EXPECT_EQ(child<QSlider>(*window, "tbSeuil")->value(), 180);
    EXPECT_EQ(child<QLabel>(*window, "laKelvaneFilter")->text(), "SSE2");
    EXPECT_EQ(child<QLineEdit>(*window, "ed3PCapz")->text(), "100");
    EXPECT_EQ(child<QLineEdit>(*window, "ed4Py2")->text(), "20");
}

TEST_F(MainWindowTest, ProfileIsAppliedInItsOrderWithTheSeamsBetween) {
    auto window = started();
    std::vector<std::string> order;
    QObject::connect(window.get(), &ui::TfmKelvane::applyCurves,
                     [&] { order.push_back("curves"); });
    QObject::connect(window.get(), &ui::TfmKelvane::joystickControllerSelected,
                     [&](int n) { order.push_back("joystick " + std::to_string(n)); });
    QObject::connect(window.get(), &ui::TfmKelvane::applyHotkeys,
                     [&] { order.push_back("hotkeys"); });
    QObject::connect(window.get(), &ui::TfmKelvane::applyKeyOutputs,
                     [&] { order.push_back("key outputs"); });
    // Taken after the start, so the commands of the start-up are not counted.
    const std::size_t from = engine->commands.size();
    // A second slot on the same signal. Qt calls slots in the order they were connected, so
    // "curves" comes first and then the number of engine commands given so far. A count of 3 shows
    // that applyProfile, setAverage and setDynamic were all done before the curves were applied.
    QObject::connect(window.get(), &ui::TfmKelvane::applyCurves, [&] {
        order.push_back("engine: " + std::to_string(engine->commands.size() - from));
    });
    engine->mutableProfile().Average = 7;
    engine->mutableProfile().PPJoyControllerNumber = 3;
    window->applyProfile();
    EXPECT_EQ(engine->commandsSince(from),
              (std::vector<std::string>{"applyProfile", "setAverage(7)", "setDynamic(15)"}));
    // The hotkeys are applied twice, before and after the key outputs, and the list holds the
    // window to both.
    EXPECT_EQ(order, (std::vector<std::string>{"curves", "engine: 3", "joystick 3", "hotkeys",
                                               "key outputs", "hotkeys"}));
    EXPECT_EQ(child<QLabel>(*window, "laAverage")->text(), "7");
    // The pause key's hold box is not the profile's.
    EXPECT_FALSE(child<QCheckBox>(*window, "cbPauseKeyHold")->isVisibleTo(window.get()));
}

TEST_F(MainWindowTest, LongHintsAndTheirColour) {
    auto window = started();
    EXPECT_EQ(child<QSlider>(*window, "tbGlobalSensitivityZ")->toolTip(),
              "High sensitivity reduces tracking resolution.\nIncreasing translation "
              "sensitivities too high in 6DOF mode can\nintroduce unwanted translation during "
              "head rotation.");
    EXPECT_TRUE(child<QSlider>(*window, "tbGameDeadzoneRoll")
                    ->toolTip()
                    .startsWith("Increases stability and smoothness"));
    EXPECT_TRUE(child<QSlider>(*window, "tbGlobalDeadzoneZooming")
                    ->toolTip()
                    .startsWith("Increases smoothing to stabilize view"));
    EXPECT_TRUE(child<QSlider>(*window, "tbDynamicDeadzone")
                    ->toolTip()
                    .startsWith("Reduce smoothing during motion"));
    EXPECT_TRUE(child<QCheckBox>(*window, "cbAutoLoadProfile")
                    ->toolTip()
                    .startsWith("When 6dof capable game launched"));
    // The colour and the delay are set for the whole application, so they are read from QToolTip
    // and the application's style. The delay is in milliseconds.
    EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipBase), QColor(166, 202, 240));
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 1000);
    // How long a hint stays is a property of the single widget, also in milliseconds: here ten
    // seconds.
    EXPECT_EQ(child<QSlider>(*window, "tbAverage")->toolTipDuration(), 10000);
    EXPECT_EQ(child<QLabel>(*window, "imPoint3")->toolTip(), "Number of visible points.");
}

TEST_F(MainWindowTest, EnterMovesAroundTheDimensionRings) {
    auto window = started();
    window->show();
    QApplication::setActiveWindow(window.get());
    // Each list names the fields in the order Enter visits them and ends with its first field, so
    // the last step proves that the ring closes.
    const std::vector<std::vector<const char*>> rings = {
        {"ed3PClipz1", "ed3PClipy1", "ed3PClipy2", "ed3PClipz2", "ed3PClipz1"},
        {"ed3PCapy", "ed3PCapz", "ed3PCapx", "ed3PCapy"},
        {"ed4Pz1", "ed4Py1", "ed4Py2", "ed4Pz2", "ed4Px1", "ed4Pz1"},
    };
    auto* method = child<QToolButton>(*window, "sbTrack3PClip");
    const char* buttons[] = {"sbTrack3PClip", "sbTrack3PCap", "sbTrack4P"};
    for (std::size_t r = 0; r < rings.size(); ++r) {
        method = child<QToolButton>(*window, buttons[r]);
        // Each ring belongs to one tracking method, so its method is chosen and the Setup page
        // opened before a field takes the focus.
        QTest::mouseClick(method, Qt::LeftButton);
        QTest::mouseClick(window->pageButtons()[ui::Page::Setup], Qt::LeftButton);
        auto* first = child<QLineEdit>(*window, rings[r][0]);
        first->setFocus();
        for (std::size_t i = 1; i < rings[r].size(); ++i) {
            // The key goes to whichever widget has the focus now, not to the field the list
            // expects, so the walk depends on each step having worked.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            EXPECT_EQ(QApplication::focusWidget()->objectName(), rings[r][i]);
        }
    }
    // Enter is swallowed, other keys pass; letters are refused.
    auto* field = child<QLineEdit>(*window, "ed4Px1");
    field->setFocus();
    field->clear();
    // The letters are dropped one by one and the digits around them stay, which leaves 70.
    QTest::keyClicks(field, "7a0x");
    EXPECT_EQ(field->text(), "70");
    EXPECT_EQ(field->maxLength(), 3);
}

TEST_F(MainWindowTest, ZeroDimensionIsRefusedAndRestored) {
    auto window = started();
    window->show();
    QApplication::setActiveWindow(window.get());
    QTest::mouseClick(child<QToolButton>(*window, "sbTrack3PCap"), Qt::LeftButton);
    auto* y = child<QLineEdit>(*window, "ed3PCapy");
    y->setFocus();
    // Two zeros and not one: the check has to go by the number, since the text differs from "0".
    y->setText("00");
    child<QLineEdit>(*window, "ed3PCapz")->setFocus(); // leaving the field checks the model
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back(), "Model dimensions must be greater than zero.");
    // The field gets back the value it had before the edit, and the focus returns to it although
    // the user had already moved on to the next field.
    EXPECT_EQ(y->text(), "60");
    EXPECT_EQ(QApplication::focusWidget(), y);
}

TEST_F(MainWindowTest, UncheckingAxesUnchecksAndDisablesLabels) {
    auto window = started();
    QMenu* menu = window->headAidsMenu();
    const QList<QAction*> items = menu->actions();
    // The eight items correspond to the eight flags that headAidsChanged passes; the item's
    // position is also the index used for getHeadAids().
    ASSERT_EQ(items.size(), 8);
    EXPECT_EQ(items[2]->text(), "Axes");
    EXPECT_EQ(items[3]->text(), "Labels");
    std::vector<std::array<bool, 8>> passed;
    QObject::connect(window.get(), &ui::TfmKelvane::headAidsChanged,
                     [&](const std::array<bool, 8>& aids) { passed.push_back(aids); });

    // setChecked() only brings the item into a known state. trigger() acts like a click: it
    // toggles the item and emits triggered().
    items[2]->setChecked(true);
    items[2]->trigger(); // unchecks "Axes"
    items[2]->setChecked(false);
    EXPECT_FALSE(items[3]->isChecked());
    EXPECT_FALSE(items[3]->isEnabled());
    EXPECT_FALSE(engine->config().getHeadAids(3));
    items[2]->trigger(); // checks "Axes" again
    EXPECT_TRUE(items[2]->isChecked());
    EXPECT_TRUE(items[3]->isEnabled());
    // Checking the axes makes the labels available again but does not bring back their tick; the
    // user has to set it anew.
    EXPECT_FALSE(items[3]->isChecked());
    EXPECT_TRUE(engine->config().getHeadAids(2));
    ASSERT_FALSE(passed.empty());
    EXPECT_TRUE(passed.back()[2]);
}

TEST_F(MainWindowTest, TrayMenuFollowsTheStartButton) {
    auto window = started();
    ui::TKelvaneTray& tray = window->tray();
    EXPECT_EQ(tray.startItem()->text(), "Start");
    EXPECT_EQ(tray.restoreItem()->text(), "Restore");
    EXPECT_EQ(tray.quitItem()->text(), "Quit");

    QTest::mouseClick(child<QPushButton>(*window, "butStart"), Qt::LeftButton);
    EXPECT_EQ(tray.TrackingStatus(), 2); // searching until a frame has its points
    EXPECT_TRUE(child<QToolButton>(*window, "sbTrack3PClip")->isChecked()); // the demo's model
    EXPECT_EQ(tray.startItem()->text(), "Stop");
    // Called on the engine and not through a button, so the tray and the labels must follow the
    // engine's state and not the window's own clicks.
    engine->pauseResume();
    EXPECT_EQ(tray.TrackingStatus(), 0); // grey
    EXPECT_EQ(tray.startItem()->text(), "Resume");
    // The readings keep a fixed number of digits, three for the frame rate and two for the jitter,
    // also when they are zero.
    EXPECT_EQ(child<QLabel>(*window, "laFPS")->text(), "000");
    EXPECT_EQ(child<QLabel>(*window, "laJitter")->text(), "00");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(window->pointImageOf(i), ui::PointImage::Grey);
    }
    // The menu's first item presses the start button: resume.
    tray.startItem()->trigger();
    EXPECT_EQ(engine->runState(), 1);
}

TEST_F(MainWindowTest, RefreshShowsTheFrameAndIsSkippedInTheTray) {
    auto window = started();
    QTest::mouseClick(child<QPushButton>(*window, "butStart"), Qt::LeftButton);
    engine->refresh.curveScale.fill(5214.87109375f);
    engine->refresh.framesPerSecond = 30;
    engine->refresh.pointCount = 6;
    engine->refresh.trackingMethod = 3;
    engine->status = 2;
    // Called directly, so the test need not wait for a frame. It takes over the values set in the
    // fake engine just above; 30 frames per second are shown as 030.
    window->statusRefresh();
    EXPECT_EQ(child<QLabel>(*window, "laFPS")->text(), "030");
    EXPECT_EQ(child<QLabel>(*window, "laFPS")->palette().color(QPalette::Window),
              QColor(103, 244, 100));
    // isHidden() asks only about the panel's own state. isVisible() would be false here in any
    // case, since the window has not been shown yet.
    EXPECT_FALSE(child<QWidget>(*window, "paNumPointsWarning")->isHidden());
    EXPECT_EQ(child<QLabel>(*window, "laNumPointsWarning")->text(), "CPU");
    EXPECT_EQ(window->pointImageOf(4), ui::PointImage::Red);

    // Frames wake the window at its screen's pace while it is seen, and not at all otherwise.
    window->show();
    QApplication::processEvents();
    EXPECT_EQ(engine->frameNoticeRate, window->screen()->refreshRate());
    EXPECT_GT(engine->frameNoticeRate, 0);
    window->setWindowState(Qt::WindowMinimized); // into the tray
    // The move into the tray follows from the change of window state, so the pending events have
    // to run before the tray is checked.
    QApplication::processEvents();
    ASSERT_TRUE(window->tray().Visible());
    EXPECT_EQ(engine->commands.back(), "SetInTray(1)");
    EXPECT_EQ(engine->frameNoticeRate, 0);
    engine->refresh.framesPerSecond = 12;
    // The engine now reports 12 frames per second. That the label still shows 030 proves the
    // refresh was skipped in the tray.
    window->statusRefresh();
    EXPECT_EQ(child<QLabel>(*window, "laFPS")->text(), "030");
    window->tray().restoreItem()->trigger();
    EXPECT_FALSE(window->tray().Visible());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(engine->commands.back(), "SetInTray(0)");
    EXPECT_GT(engine->frameNoticeRate, 0);
    // A window that is merely hidden stops the frame notices just as the tray does.
    window->hide();
    EXPECT_EQ(engine->frameNoticeRate, 0);
}

TEST_F(MainWindowTest, NoTrayLeavesTheWindowOnTheTaskBarAndSaysSoOnce) {
    auto window = started();
    // Plays a desktop without a tray, whatever the machine running the test has.
    window->tray().setTrayAvailable(false);
    window->show();
    window->setWindowState(Qt::WindowMinimized);
    QApplication::processEvents();
    EXPECT_FALSE(window->tray().Visible());
    // Qt still counts a minimised window as visible, but not one that was hidden. Without a tray
    // icon a hidden window could not be brought back, so it has to stay on the task bar.
    EXPECT_TRUE(window->isVisible());
    auto* notice = child<QLabel>(*window, "laTrayNotice");
    EXPECT_FALSE(notice->isHidden());
    EXPECT_FALSE(notice->text().isEmpty());
}

TEST_F(MainWindowTest, TrayArgumentStartsWithoutShowingTheWindow) {
    arguments = {"/tray"};
    auto window = started();
    EXPECT_TRUE(window->startsInTray());
    // start() has prepared the window; this call decides whether it appears or goes to the tray.
    window->showAtStart();
    QApplication::processEvents();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->tray().Visible());

    arguments = {"/TRAY"}; // exact and case-sensitive
    // The arguments are read when a window is built, so the other spelling needs a second window.
    // It is a temporary and is gone at the end of the statement.
    EXPECT_FALSE(started()->startsInTray());
}

TEST_F(MainWindowTest, LaunchAtStartupWritesAndRemovesTheEntry) {
    auto window = started();
    auto* box = child<QCheckBox>(*window, "cbLaunchatStartup");
    const auto entry = temp / "autostart/Kelvane.desktop";
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(engine->config().getBinaryOptions(BinaryOption::LaunchatStartup));
    // The entry passes /tray, the argument that the tray argument test checks, so a launch with
    // the desktop starts without showing the window.
    EXPECT_NE(readFile(entry).find("Exec=/opt/Kelvane/kelvane /tray"), std::string::npos);
    QTest::mouseClick(box, Qt::LeftButton);
    // Unticking the box deletes the whole file; it does not leave an entry that is switched off.
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(MainWindowTest, SecondCopyIsRefusedWithoutWritingAnything) {
    // The flag is set on the fake engine before the start, so its start fails as it would with a
    // copy already running.
    auto window = makeWindow([](FakeEngine& fake) { fake.anotherCopyRuns = true; });
    EXPECT_FALSE(window->start());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0], "Another instance is running. Terminating");
    // Nothing may follow the refused start: no configuration or profile is applied, and no close
    // is sent.
    EXPECT_EQ(engine->commands, std::vector<std::string>{"Start"});
    // The window is destroyed before the folder is checked, so a file written by its destructor
    // would be noticed too.
    window.reset();
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST_F(MainWindowTest, ClosingWhilePausedResumesThenStops) {
    auto window = started([](FakeEngine& fake) {
        fake.mutableConfig().setBinaryOptions(BinaryOption::ConfirmClose, false);
    });
    // The first call starts the capture and the second pauses it, which is the state the test
    // closes from.
    engine->startStop();
    engine->pauseResume();
    const std::size_t from = engine->commands.size();
    window->close();
    // Stopping needs a running capture, so the first startStop resumes the paused one and the
    // second stops it. Only then is the engine closed.
    EXPECT_EQ(engine->commandsSince(from),
              (std::vector<std::string>{"startStop", "startStop", "Close"}));
    EXPECT_EQ(engine->runState(), 0);
}

TEST_F(MainWindowTest, NoOrCancelInTheCloseQuestionsKeepsEverythingRunning) {
    // Two questions can now come up on closing: whether to close at all, and whether to save a
    // modified profile.
    auto window = started([](FakeEngine& fake) {
        fake.mutableConfig().setBinaryOptions(BinaryOption::ConfirmClose, true);
        fake.mutableConfig().setBinaryOptions(BinaryOption::AutoSaveProfile, true);
    });
    window->show();
    engine->startStop();

    // One answer is used for each question, in order. The profile is not modified yet, so a single
    // answer is enough here.
    dialogs.answers = {QMessageBox::No};
    EXPECT_FALSE(window->close());
    EXPECT_EQ(dialogs.shown.back(), "Are you sure you want to close Kelvane?");

    child<QCheckBox>(*window, "cbGameInvertRoll")->click(); // the profile is modified
    // The first answer agrees to close and the second cancels at the save question, so the close
    // must be called off although it was already confirmed once.
    dialogs.answers = {QMessageBox::Yes, QMessageBox::Cancel};
    EXPECT_FALSE(window->close());
    EXPECT_EQ(dialogs.shown.back(), "Would you like to save changes to Default ?");

    // A close that was called off must leave no trace: nothing has been stopped, closed or saved
    // before the last question was answered.
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->keyTimer()->isActive()); // hotkeys still work
    EXPECT_EQ(engine->runState(), 1);
    EXPECT_FALSE(engine->closed);
    EXPECT_EQ(engine->saves, 0);

    dialogs.answers = {QMessageBox::Yes, QMessageBox::Yes};
    EXPECT_TRUE(window->close());
    // Exactly one save for the whole test, made only by the last close.
    EXPECT_EQ(engine->saves, 1);
    EXPECT_TRUE(engine->closed);
    EXPECT_FALSE(window->keyTimer()->isActive());
}

TEST_F(MainWindowTest, ModifiedProfileIsSavedWithoutAQuestionWhenAutoSaveIsOff) {
    auto window = started([](FakeEngine& fake) {
        fake.mutableConfig().setBinaryOptions(BinaryOption::ConfirmClose, false);
        // Switched off, the option drops the question and not the save: the modified profile is
        // still written once. Switched on, the user is asked, as in the test before.
        fake.mutableConfig().setBinaryOptions(BinaryOption::AutoSaveProfile, false);
    });
    child<QCheckBox>(*window, "cbAxisEnabledZ")->click();
    EXPECT_TRUE(window->close());
    EXPECT_EQ(engine->saves, 1);
    EXPECT_TRUE(dialogs.shown.empty());
}

// The idle count runs only once the window had been active and lost activation to another
// window: on a display without a window manager no window is ever active, and minimising it
// then would leave it (and its dialogs) out of reach.
TEST_F(MainWindowTest, AutoMinimiseAfterTheIdleTicksOnlyOnceTheWindowLostActivation) {
    auto window = started([](FakeEngine& fake) {
        fake.mutableConfig().setBinaryOptions(BinaryOption::AutoMinimize, true);
    });
    window->show();
    QApplication::setActiveWindow(nullptr); // never active
    // Fires the key timer by hand, so no real time passes. The loop includes its upper bound and
    // gives kAutoMinimizeTicks + 1 ticks, one more than the limit. The events run afterwards so
    // that a minimising it caused can reach the tray.
    const auto idleTicks = [&] {
        for (int i = 0; i <= ui::kAutoMinimizeTicks; ++i) {
            QMetaObject::invokeMethod(window->keyTimer(), "timeout");
        }
        QApplication::processEvents();
    };
    idleTicks();
    EXPECT_EQ(window->autoMinimizeCounter(), 0);
    EXPECT_FALSE(window->tray().Visible());

    // Gaining and then losing the activation is what arms the count; both changes have to be seen
    // by the window.
    QApplication::setActiveWindow(window.get());
    QApplication::processEvents();
    ASSERT_TRUE(window->isActiveWindow());
    QApplication::setActiveWindow(nullptr); // the player went to a game
    idleTicks();
    // Every one of the ticks was counted, the one beyond the limit included.
    EXPECT_EQ(window->autoMinimizeCounter(), ui::kAutoMinimizeTicks + 1);
    EXPECT_TRUE(window->tray().Visible());
    window->tray().restore();
    // Restoring sets the count back to zero. Otherwise the next tick would already be over the
    // limit and send the window away again.
    EXPECT_EQ(window->autoMinimizeCounter(), 0);
    idleTicks(); // restored but not used again: it stays
    EXPECT_FALSE(window->tray().Visible());
}

// The idle count reads the hotkeys' input: without a keyboard to poll there is none.
TEST_F(MainWindowTest, NoAutoMinimiseWithoutTheHotkeysInput) {
    // Makes the input poller fail, so it has to be set before the window is built.
    input.error = "Failed to init DX keyboard";
    auto window = started([](FakeEngine& fake) {
        fake.mutableConfig().setBinaryOptions(BinaryOption::AutoMinimize, true);
    });
    window->show();
    QApplication::setActiveWindow(window.get());
    QApplication::processEvents();
    ASSERT_TRUE(window->isActiveWindow());
    QApplication::setActiveWindow(nullptr);
    // More than twice as many ticks as sufficed in the test before, with the window having lost
    // its activation in the same way. The missing input is the only difference left that can keep
    // the count at zero.
    for (int i = 0; i <= 2 * ui::kAutoMinimizeTicks; ++i) {
        QMetaObject::invokeMethod(window->keyTimer(), "timeout");
    }
    QApplication::processEvents();
    EXPECT_EQ(window->autoMinimizeCounter(), 0);
    EXPECT_FALSE(window->tray().Visible());
    // Checked besides the tray, since the window could also have been minimised to the task bar.
    EXPECT_FALSE(window->isMinimized());
}

} // namespace
